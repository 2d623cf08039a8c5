// The stand-in PayTel coder as the services load it: dlopen and the three names. Its coding is the
// published one (each byte XOR 0x5A as two upper-case hex digits), its outputs stay within the sizes
// given, and the key answers are the published hashes.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using Coder = int (*)(const char*, char*, int);
using GetKey = int (*)(const char*, const char*, char*, char*);

// Owns one dlopen handle and closes it on destruction. Copying is deleted so the handle is closed
// exactly once.
class Library {
public:
    // RTLD_NOW resolves every symbol at load, so a library with unresolved references fails here
    // rather than at its first call.
    explicit Library(const char* path) : m_handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~Library() {
        if (m_handle) dlclose(m_handle);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    template <class F>
    F Bind(const char* name) const {
        // Gives nullptr both when the library failed to load and when the name is absent.
        return m_handle ? reinterpret_cast<F>(dlsym(m_handle, name)) : nullptr;
    }
    bool Loaded() const { return m_handle != nullptr; }

private:
    void* m_handle;
};

// Members are initialised in declaration order, library before the three Bind calls. SetUp ends
// the test at the first failed load or lookup.
class TqxPayTel : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(library.Loaded()) << dlerror();
        ASSERT_NE(encode, nullptr);
        ASSERT_NE(decode, nullptr);
        ASSERT_NE(getKey, nullptr);
    }
    // The output of a coder call in a buffer of size bytes (filled with '~' beforehand), and its result.
    std::pair<int, std::string> Call(Coder coder, const std::string& in, int size) {
        // Eight '~' bytes past size reveal any write beyond the size passed.
        std::vector<char> out(static_cast<std::size_t>(size) + 8, '~');
        const int result = coder(in.c_str(), out.data(), size);
        // Nothing is written past the size given.
        for (std::size_t i = static_cast<std::size_t>(size); i < out.size(); ++i) EXPECT_EQ(out[i], '~') << i;
        // The result text ends at the first NUL within size, and strnlen keeps the read inside the
        // buffer if none is there.
        return {result, std::string(out.data(), strnlen(out.data(), static_cast<std::size_t>(size)))};
    }

    Library library{TQXPAYTEL_SO};
    Coder encode = library.Bind<Coder>("TQX_PayTel_Encode");
    Coder decode = library.Bind<Coder>("TQX_PayTel_Decode");
    GetKey getKey = library.Bind<GetKey>("TQX_PayTel_GetKey");
};

TEST_F(TqxPayTel, EveryByteRoundTripsThroughTextWithoutControlBytes) {
    std::string plain;
    // Byte 0 is left out because the input is passed as a NUL-terminated string.
    for (int b = 1; b < 256; ++b) plain += static_cast<char>(b);
    const auto [encoded, coded] = Call(encode, plain, 2048);
    // Each byte codes to two characters, so 255 bytes give 510.
    ASSERT_EQ(encoded, 510);
    ASSERT_EQ(coded.size(), 510u);
    for (const char c : coded) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << int(c);
    const auto [decoded, back] = Call(decode, coded, 2048);
    EXPECT_EQ(decoded, 255);
    EXPECT_EQ(back, plain);
}

TEST_F(TqxPayTel, PublishedVectors) {
    // Six bytes code to twelve characters, and empty input gives 0 with an empty string.
    EXPECT_EQ(Call(encode, "PayTel", 2048), std::make_pair(12, std::string("0A3B230E3F36")));
    EXPECT_EQ(Call(encode, "", 2048), std::make_pair(0, std::string()));
    EXPECT_EQ(Call(decode, "0A3B230E3F36", 2048), std::make_pair(6, std::string("PayTel")));
    struct Case {
        const char* key;
        const char* code;
        const char* answer1;
        const char* answer2;
    };
    const Case cases[] = {{"KLUCZ-TERMINALA", "123456", "32F226E4ACF2885D", "95B6AA"},
                          {"", "", "AF63BD4C8601B7DF", "1C9DC5"}};
    for (const Case& c : cases) {
        // These are the same buffer sizes that the bounds test below checks against.
        char answer1[516] = {};
        char answer2[8] = {};
        EXPECT_EQ(getKey(c.key, c.code, answer1, answer2), 0);
        EXPECT_STREQ(answer1, c.answer1) << c.key;
        EXPECT_STREQ(answer2, c.answer2) << c.key;
    }
}

TEST_F(TqxPayTel, RefusalsLeaveOnlyANul) {
    struct Case {
        const char* what;
        bool encoding;
        std::string in;
        int size;
        int result;
        std::string out;
    };
    // The size counts the NUL. "AB" codes to 4 characters and needs 5, and 1024 bytes need 2048 +
    // 1 = 2049. A refusal returns -1 and leaves an empty string.
    const Case cases[] = {
        {"coded text exactly fits", true, "AB", 5, 4, "1B18"},
        {"no room for the NUL", true, "AB", 4, -1, ""},
        {"1024 bytes of text need 2049", true, std::string(1024, 'x'), 2048, -1, ""},
        {"1023 bytes fit 2048", true, std::string(1023, '\x5A'), 2048, 2046, std::string(2046, '0')},
        {"plain text exactly fits", false, "1B18", 3, 2, "AB"},
        {"no room for its NUL", false, "1B18", 2, -1, ""},
        {"odd length", false, "1B1", 2048, -1, ""},
        {"lower-case digits", false, "1b", 2048, -1, ""},
        {"not a digit", false, "1G", 2048, -1, ""},
        {"a blank", false, "1B 8", 2048, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [result, out] = Call(c.encoding ? encode : decode, c.in, c.size);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(out, c.out);
    }
    // Without an input: a NUL; without an output buffer: nothing at all.
    char out[4] = {'~', '~', '~', '~'};
    EXPECT_EQ(encode(nullptr, out, 4), -1);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(decode("1B", nullptr, 4), -1);
    out[0] = '~';
    // With size 0 not even a NUL fits, so out[0] must keep its '~'.
    EXPECT_EQ(decode("1B", out, 0), -1);
    EXPECT_EQ(out[0], '~');
}

TEST_F(TqxPayTel, KeyAnswersStayWithinTheirBuffersWhateverTheInput) {
    const std::string key512(512, 'k');
    // The lengths straddle 512 for the key and 6 for the code, the points where input stops
    // counting.
    for (const std::size_t keyLength : {0u, 1u, 512u, 513u, 4000u}) {
        for (const std::size_t codeLength : {0u, 6u, 7u, 100u}) {
            SCOPED_TRACE(std::to_string(keyLength) + "/" + std::to_string(codeLength));
            const std::string key(keyLength, 'k');
            const std::string code(codeLength, '9');
            std::vector<char> answer1(516 + 8, '~');
            std::vector<char> answer2(8 + 8, '~');
            EXPECT_EQ(getKey(key.c_str(), code.c_str(), answer1.data(), answer2.data()), 0);
            // The answers are always 16 and 6 characters long, whatever the input length.
            EXPECT_EQ(strnlen(answer1.data(), 516), 16u);
            EXPECT_EQ(strnlen(answer2.data(), 8), 6u);
            // Indices 0 to 16 hold the 16 characters and the NUL, so every byte from 17 on must
            // still be '~'; the same applies from 7 in answer2.
            for (std::size_t i = 17; i < answer1.size(); ++i) EXPECT_EQ(answer1[i], '~');
            for (std::size_t i = 7; i < answer2.size(); ++i) EXPECT_EQ(answer2[i], '~');
            // Only the first 512 bytes of the key and 6 of the code count.
            char cut1[516] = {};
            char cut2[8] = {};
            // Cutting the inputs to 512 and 6 bytes by hand must give the same answers as the full
            // inputs.
            getKey(key.substr(0, 512).c_str(), code.substr(0, 6).c_str(), cut1, cut2);
            EXPECT_STREQ(answer1.data(), cut1);
            EXPECT_STREQ(answer2.data(), cut2);
        }
    }
    char answer1[516];
    // A null second answer buffer is refused with -1.
    EXPECT_EQ(getKey("k", "1", answer1, nullptr), -1);
}

// The build the services must refuse: the coder without its key function.
TEST(TqxPayTelWithoutGetKey, LacksOnlyTheKeyFunction) {
    // Loads another build in which both coder names resolve but the key function does not.
    Library library(TQXPAYTEL_WITHOUT_GETKEY_SO);
    ASSERT_TRUE(library.Loaded()) << dlerror();
    EXPECT_NE(library.Bind<Coder>("TQX_PayTel_Encode"), nullptr);
    EXPECT_NE(library.Bind<Coder>("TQX_PayTel_Decode"), nullptr);
    EXPECT_EQ(library.Bind<GetKey>("TQX_PayTel_GetKey"), nullptr);
}

}  // namespace
