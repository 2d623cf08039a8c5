// NTLM computations against Microsoft's published NTLMv2 test vectors (user "User", domain "Domain",
// password "Password", server challenge 0123456789abcdef, client challenge aaaaaaaaaaaaaaaa, random
// session key 55…55, time 0, target information naming "Domain" and "Server"), the names' case rules,
// and the readers of hostile NTLM messages.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/rpc/crypto.h"
#include "platform/rpc/ntlm.h"
#include "platform/rpc/ntlm_message.h"

namespace {

using namespace dl::rpc;
using namespace dl::rpc::ntlm;
using Bytes = std::vector<std::uint8_t>;

// Reads two hex digits per byte and ignores a trailing odd digit, so Hex("") gives no bytes and
// Hex("abc") gives one.
Bytes Hex(std::string_view text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// Copies anything with data() and size(), such as a fixed array or a key, into a vector so that
// EXPECT_EQ can compare it with Hex output.
template <class T>
Bytes B(const T& bytes) {
    return Bytes(bytes.data(), bytes.data() + bytes.size());
}

// ---- the published vectors

struct Vectors {
    const std::u16string user = u"User";
    const std::u16string domain = u"Domain";
    const std::u16string password = u"Password";
    const std::array<std::uint8_t, 8> serverChallenge = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    // The NTLMv2 blob: versions 1 1, reserved, time 0, client challenge aa…aa, reserved, the AV pairs
    // MsvAvNbDomainName "Domain", MsvAvNbComputerName "Server", MsvAvEOL, reserved.
    Bytes Blob() const {
        // The header is 28 bytes; the AV pairs follow it and four zero bytes close the blob.
        Bytes blob =
            Hex("0101000000000000"
                "0000000000000000"
                "aaaaaaaaaaaaaaaa"
                "00000000");
        AppendAvPair(blob, kAvNbDomainName, ToUtf16Le(u"Domain"));
        AppendAvPair(blob, kAvNbComputerName, ToUtf16Le(u"Server"));
        AppendAvPair(blob, kAvEol, {});
        blob.insert(blob.end(), 4, 0);
        return blob;
    }
    crypto::Key16 RandomSessionKey() const {
        crypto::Key16 k;
        std::fill_n(k.data(), 16, 0x55);
        return k;
    }
};

// Each step feeds the next: NT hash, NTOWFv2, proof, session base key, exported key, then sign and
// seal keys. A mismatch therefore points to the first step that went wrong.
TEST(RpcNtlmVectors, ResponseAndSessionKeys) {
    const Vectors v;
    const auto ntHash = NtHash(v.password);
    EXPECT_EQ(B(ntHash), Hex("a4f49c406510bdcab6824ee7c30fd852"));
    const auto ntOwf = NtOwfV2(ntHash, v.user, v.domain);
    EXPECT_EQ(B(ntOwf), Hex("0c868a403bfd7a93a3001ef22ef02e3f"));
    // The user name is upper-cased, the domain is not.
    EXPECT_EQ(B(NtOwfV2(ntHash, u"user", v.domain)), B(ntOwf));
    // Changing only the domain's case must change the result, so the domain must be passed through
    // as given, not upper-cased.
    EXPECT_NE(B(NtOwfV2(ntHash, v.user, u"DOMAIN")), B(ntOwf));

    const auto proof = NtProofStr(ntOwf, v.serverChallenge, v.Blob());
    EXPECT_EQ(B(proof), Hex("68cd0ab851e51c96aabc927bebef6a1c"));
    // The base key is keyed by NTOWFv2 and computed over the 16-byte proof, so it depends on the
    // blob only through the proof.
    const auto baseKey = SessionBaseKey(ntOwf, proof.Span());
    EXPECT_EQ(B(baseKey), Hex("8de40ccadbc14a82f15cb0ad0de95ca3"));

    // With key exchange the client sends RC4(key exchange key = session base key, random session key).
    Bytes encrypted = Hex("c5dad2544fc9799094ce1ce90bc9d03e");
    // RC4 with the base key turns the 16 bytes the client sent back into the random session key,
    // which is all 0x55 in the vectors.
    const auto exported = ExportedSessionKey(baseKey, std::span<const std::uint8_t, 16>(encrypted.data(), 16));
    EXPECT_EQ(B(exported), B(v.RandomSessionKey()));

    EXPECT_EQ(B(SignKey(exported, Direction::ClientToServer)), Hex("4786d300db1af1e1f82e3d40277e4703"));
    EXPECT_EQ(B(SealKey(exported, Direction::ClientToServer)), Hex("59f600973cc4960a25480a7c196e4c58"));
    // The other direction is not in the published vectors: these values were computed once with
    // impacket's ntlm module (SIGNKEY/SEALKEY in server mode).
    EXPECT_EQ(B(SignKey(exported, Direction::ServerToClient)), Hex("d0285b7a10fd7b149185fcc29a6d5fee"));
    EXPECT_EQ(B(SealKey(exported, Direction::ServerToClient)), Hex("9355f3a957c1583d25c4c2f11e40390e"));
}

// Uses the vectors' random session key directly as the exported key, as a session with key
// exchange would.
TEST(RpcNtlmVectors, SealedAndSignedMessage) {
    const Vectors v;
    const auto exported = v.RandomSessionKey();
    const auto signKey = SignKey(exported, Direction::ClientToServer);
    crypto::Rc4 seal(SealKey(exported, Direction::ClientToServer).Span());
    Bytes message = ToUtf16Le(u"Plaintext");

    // The MAC covers sequence number 0 and the plaintext, so it must be computed before the
    // message is sealed in place.
    const auto mac = Mac(signKey, 0, message);  // over the plain message
    crypto::HmacMd5Key precomputed(signKey.Span());
    EXPECT_EQ(B(Mac(precomputed, 0, message)), B(mac));
    // The message is sealed before Signature receives the same Rc4. The expected signature bytes
    // therefore follow the keystream after the 18 message bytes, and swapping the two calls would
    // change both outputs.
    seal.Apply(message);
    // "Plaintext" is 9 UTF-16LE characters, so the sealed message is 18 bytes.
    EXPECT_EQ(message, Hex("54e50165bf1936dc996020c1811b0f06fb5f"));
    // The 16-byte NTLM signature is version 1, then 8 checksum bytes, then sequence number 0.
    EXPECT_EQ(B(Signature(mac, seal, 0)), Hex("01000000"
                                              "7fb38ec5c55d4976"
                                              "00000000"));
}

// Applying the keystream in pieces of 7 and 33 bytes must equal one pass over 40 bytes, so an Rc4
// keeps its position between calls.
TEST(RpcNtlmCrypto, Rc4ContinuesItsStreamAndComparisonIsExact) {
    const Bytes key(16, 0x01);
    Bytes whole(40, 0);
    crypto::Rc4(key).Apply(whole);
    crypto::Rc4 pieces(key);
    Bytes split(40, 0);
    pieces.Apply(std::span(split).first(7));
    pieces.Apply(std::span(split).subspan(7));
    EXPECT_EQ(split, whole);

    EXPECT_TRUE(crypto::EqualConstantTime(Hex("0102"), Hex("0102")));
    EXPECT_FALSE(crypto::EqualConstantTime(Hex("0102"), Hex("0103")));
    // Inputs of different lengths compare unequal even when one is a prefix of the other.
    EXPECT_FALSE(crypto::EqualConstantTime(Hex("0102"), Hex("010200")));
}

// A key's precomputed HMAC states give what the key itself gives, MAC after MAC, for keys shorter and
// longer than a block.
TEST(RpcNtlmCrypto, PrecomputedHmacMatchesTheKeyedOne) {
    // The keys are 16, 3 and 80 bytes long, which covers a key shorter than the 64-byte MD5 block
    // and one longer than it. The messages include empty input and the 63- and 64-byte block
    // edges.
    const std::vector<Bytes> keys = {Hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), Bytes(3, 0x42), Bytes(80, 0xaa)};
    const std::vector<Bytes> messages = {Bytes{}, Hex("4869205468657265"), Bytes(1000, 0x5c), Bytes(63, 1),
                                         Bytes(64, 2)};
    // RFC 2202, case 1.
    EXPECT_EQ(B(crypto::HmacMd5Key(keys[0]).Compute({Hex("4869205468657265")})),
              Hex("9294727a3638bb1c13f48ef8158bfc9d"));
    for (std::size_t k = 0; k < keys.size(); ++k) {
        crypto::HmacMd5Key precomputed(keys[k]);
        // The second round reuses the same precomputed key, so Compute must leave its stored
        // states unchanged.
        for (int round = 0; round < 2; ++round) {
            for (std::size_t m = 0; m < messages.size(); ++m) {
                // The split puts 31 and 32 bytes in the pieces of the 63-byte message and two
                // empty pieces in the empty message.
                const auto half = std::span(messages[m]).first(messages[m].size() / 2);
                const auto rest = std::span(messages[m]).subspan(messages[m].size() / 2);
                // The pieces given to Compute must be treated as one concatenated message.
                EXPECT_EQ(B(precomputed.Compute({half, rest})), B(crypto::HmacMd5(keys[k], {messages[m]})))
                    << k << " " << m;
            }
        }
    }
    // A moved-to key keeps its states.
    crypto::HmacMd5Key moved(keys[0]);
    crypto::HmacMd5Key taken = std::move(moved);
    EXPECT_TRUE(taken.Valid());
    EXPECT_FALSE(crypto::HmacMd5Key().Valid());
    // A default-constructed key has no states, so Valid is false and Compute throws instead of
    // returning a MAC.
    EXPECT_THROW(crypto::HmacMd5Key().Compute({}), crypto::CryptoError);
}

// ---- names

TEST(RpcNtlmNames, UpperCaseAndConversions) {
    // Digits and the hyphen are left unchanged.
    EXPECT_EQ(Upper(u"kasjer-7"), u"KASJER-7");
    EXPECT_EQ(Upper(u"\u0105\u0107\u0119\u0142\u0144\u00f3\u015b\u017a\u017c"),  // ąćęłńóśźż
              u"\u0104\u0106\u0118\u0141\u0143\u00d3\u015a\u0179\u017b");
    // The multiplication and division signs have no case and stay as they are. ÿ maps outside
    // Latin-1 to U+0178, and the CJK character is unchanged.
    EXPECT_EQ(Upper(u"\u0104\u0141\u00d7\u00f7\u00ff\u4e2d"), u"\u0104\u0141\u00d7\u00f7\u0178\u4e2d");
    // Upper covers Cyrillic and Greek, not only Latin.
    EXPECT_EQ(Upper(u"\u0436\u03b1"), u"\u0416\u0391");
    EXPECT_TRUE(EqualNoCase(u"\u0142ucja", u"\u0141UCJA"));
    // Case-insensitive comparison does not fold diacritics: plain l does not match Ł.
    EXPECT_FALSE(EqualNoCase(u"lucja", u"\u0141UCJA"));

    // The emoji takes four UTF-8 bytes and a surrogate pair in UTF-16, so the conversion must
    // handle both sequence lengths.
    EXPECT_EQ(Utf8ToUtf16("\xc5\x81ucja \xf0\x9f\x98\x80"), std::u16string(u"\u0141ucja \U0001F600"));
    EXPECT_EQ(Utf16ToUtf8(u"\u0141ucja \U0001F600"), std::string("\xc5\x81ucja \xf0\x9f\x98\x80"));
    // Every entry must be refused, including the embedded NUL, which is well-formed UTF-8 but
    // rejected all the same. The failure message streams only the size because these bytes may not
    // print.
    const std::vector<std::string> bad = {std::string("a\0b", 3), "\xc5", "\xc0\xaf", "\xed\xa0\x80",
                                          "\xf4\x90\x80\x80",     "\x80", "\xe2\x82"};
    for (const auto& b : bad) EXPECT_FALSE(Utf8ToUtf16(b)) << b.size();
    // Lone high and low surrogates have no UTF-8 form, so the conversion must fail rather than
    // emit bytes.
    EXPECT_FALSE(Utf16ToUtf8(std::u16string(1, static_cast<char16_t>(0xD800))));
    EXPECT_FALSE(Utf16ToUtf8(std::u16string(1, static_cast<char16_t>(0xDC00))));
    // Three bytes are not a whole number of UTF-16 code units, so the read fails.
    EXPECT_FALSE(FromUtf16Le(Hex("410042")));
}

// ---- messages from the network

Bytes Authenticate(std::vector<std::pair<std::size_t, Bytes>> fields, std::size_t fixed = 64) {
    // Builds an AUTHENTICATE message: signature and type 3, then a fixed part of `fixed` bytes
    // with zero descriptors, then each given field appended as payload in list order.
    Bytes m =
        Hex("4e544c4d53535000"
            "03000000");
    // Zero-filling the fixed part makes the first field's offset equal `fixed`, and leaves every
    // field not listed with length 0.
    m.resize(fixed, 0);
    for (std::size_t f = 0; f < fields.size(); ++f) {
        // Field descriptors start at 12 and take 8 bytes each. For example, field 1 (NT) sits at
        // 20 with its offset at 24, and field 3 (user) at 36.
        const std::size_t at = 12 + 8 * fields[f].first;
        const auto& bytes = fields[f].second;
        const std::size_t offset = m.size();
        // Only the 2-byte length and 4-byte offset, both little-endian, are written; the
        // maximum-length bytes stay zero.
        m[at] = static_cast<std::uint8_t>(bytes.size());
        m[at + 1] = static_cast<std::uint8_t>(bytes.size() >> 8);
        for (int i = 0; i < 4; ++i)
            m[at + 4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(offset >> (8 * i));
        m.insert(m.end(), bytes.begin(), bytes.end());
    }
    return m;
}

TEST(RpcNtlmMessages, AuthenticateFieldsAndMicPlace) {
    // Fields: 0 LM, 1 NT, 2 domain, 3 user, 4 workstation, 5 session key.
    const Bytes nt(60, 0x77);
    // The payload follows list order, not field order: D at 64, U at 66, NT at 68 to 128, session
    // key at 128 to 144.
    const auto plain = Authenticate({{2, ToUtf16Le(u"D")}, {3, ToUtf16Le(u"U")}, {1, nt}, {5, Bytes(16, 9)}});
    auto m = ReadAuthenticate(plain);
    ASSERT_TRUE(m);
    EXPECT_EQ(Bytes(m->ntResponse.begin(), m->ntResponse.end()), nt);
    EXPECT_EQ(m->user.size(), 2u);
    EXPECT_EQ(m->encryptedRandomSessionKey.size(), 16u);
    // The LM field was never set, so its zero length reads as empty.
    EXPECT_TRUE(m->lmResponse.empty());
    EXPECT_FALSE(m->micOffset);  // the payload starts at 64: no room for version and MIC

    // With a fixed part of 88, an 8-byte version at 64 to 72 fits before the payload, followed by
    // a 16-byte MIC at 72 to 88.
    const auto withMic = Authenticate({{2, ToUtf16Le(u"D")}, {3, ToUtf16Le(u"U")}, {1, nt}}, 88);
    m = ReadAuthenticate(withMic);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->micOffset, std::optional<std::size_t>(72));
}

TEST(RpcNtlmMessages, HostileAuthenticateIsRefused) {
    // The valid message is 128 bytes: D at 64, U at 66, and a 60-byte NT response at 68.
    const Bytes valid = Authenticate({{2, ToUtf16Le(u"D")}, {3, ToUtf16Le(u"U")}, {1, Bytes(60, 1)}});
    ASSERT_TRUE(ReadAuthenticate(valid));
    struct Case {
        const char* name;
        std::function<void(Bytes&)> change;
    };
    const auto set16 = [](Bytes& b, std::size_t at, std::uint16_t v) {
        b[at] = static_cast<std::uint8_t>(v);
        b[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    const auto set32 = [](Bytes& b, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    const std::vector<Case> cases = {
        {"wrong signature", [](Bytes& b) { b[0] = 'X'; }},
        {"wrong type", [&](Bytes& b) { set32(b, 8, 1); }},
        {"shorter than the fixed part", [](Bytes& b) { b.resize(63); }},
        {"NT response past the end", [&](Bytes& b) { set16(b, 20, static_cast<std::uint16_t>(b.size())); }},
        {"NT offset past the end", [&](Bytes& b) { set32(b, 24, static_cast<std::uint32_t>(b.size())); }},
        {"NT offset wrapping around", [&](Bytes& b) { set32(b, 24, 0xFFFFFFF0u); }},
        {"NT response inside the fixed part", [&](Bytes& b) { set32(b, 24, 8); }},
        {"user name of odd length", [&](Bytes& b) { set16(b, 36, 1); }},
        {"user name past the end", [&](Bytes& b) { set16(b, 36, 0xFFFE); }},
        {"session key past the end",
         [&](Bytes& b) {
             // A 16-byte key at offset 120 would end at 136, past the 128-byte message.
             set16(b, 52, 16);
             set32(b, 56, static_cast<std::uint32_t>(b.size() - 8));
         }},
        {"larger than any client sends", [](Bytes& b) { b.resize(kMaxMessageSize + 1); }},
    };
    for (const auto& c : cases) {
        Bytes b = valid;
        c.change(b);
        EXPECT_FALSE(ReadAuthenticate(b)) << c.name;
    }
    // Every truncation is refused or read within its bounds.
    for (std::size_t n = 0; n < valid.size(); ++n) {
        // Each prefix keeps the descriptors of the full message, so any accepted read must still
        // find the NT response after the 64-byte fixed part within the n bytes present.
        const Bytes cut(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(n));
        if (const auto m = ReadAuthenticate(cut)) {
            EXPECT_LE(m->ntResponse.size() + 64, n);
        }
    }
}

TEST(RpcNtlmMessages, NegotiateAndAvPairs) {
    struct Case {
        const char* name;
        Bytes message;
        bool ok;
    };
    // A NEGOTIATE may end right after its flags; if domain and workstation descriptors are
    // present, their data must lie inside the message and after the 32-byte fixed part.
    const std::vector<Case> negotiates = {
        {"as impacket sends it",
         Hex("4e544c4d53535000"
             "01000000"
             "35820860"
             "0000000000000000"
             "0000000000000000"),
         true},
        {"only the flags",
         Hex("4e544c4d53535000"
             "01000000"
             "35820860"),
         true},
        {"flags cut short",
         Hex("4e544c4d53535000"
             "01000000"
             "3582"),
         false},
        {"a CHALLENGE",
         Hex("4e544c4d53535000"
             "02000000"
             "35820860"),
         false},
        {"domain outside the message",
         Hex("4e544c4d53535000"
             "01000000"
             "35820860"
             "0400040020000000"
             "0000000000000000"),
         false},
        {"domain inside the fixed part",
         Hex("4e544c4d53535000"
             "01000000"
             "35820860"
             "0200020004000000"
             "0000000000000000"),
         false},
    };
    // The 32-byte cases put a 4-byte domain at offset 32, which ends past the message, and a
    // 2-byte domain at offset 4, which falls inside the fixed part.
    for (const auto& c : negotiates) EXPECT_EQ(ReadNegotiate(c.message).has_value(), c.ok) << c.name;

    // Each pair is a 2-byte id, a 2-byte length and the value. A list is complete only when an
    // id-0 pair ends it, so an empty buffer is refused.
    const std::vector<Case> pairs = {
        {"two pairs",
         Hex("02000200"
             "4100"
             "01000200"
             "4200"
             "00000000"),
         true},
        {"only the end", Hex("00000000"), true},
        {"no end",
         Hex("02000200"
             "4100"),
         false},
        {"pair past the end",
         Hex("02000800"
             "4100"
             "00000000"),
         false},
        {"half a header", Hex("0200"), false},
        {"empty", Hex(""), false},
    };
    // "Pair past the end" declares 8 value bytes where only 6 remain.
    for (const auto& c : pairs) EXPECT_EQ(ReadAvPairs(c.message).has_value(), c.ok) << c.name;
    const auto read = ReadAvPairs(pairs[0].message);
    ASSERT_TRUE(read);
    // The two-pair list reads as two entries, so the end marker itself is not returned.
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ((*read)[1].id, kAvNbComputerName);
    EXPECT_EQ(Bytes((*read)[1].value.begin(), (*read)[1].value.end()), Hex("4200"));
}

// Without a version the payload starts at 48; the 8-byte version moves it to 56. The 8-byte target
// name comes first and the target info follows at payload + 8.
TEST(RpcNtlmMessages, ChallengeLayout) {
    ChallengeMessage c;
    c.flags = 0xE28A8215;
    c.serverChallenge = {1, 2, 3, 4, 5, 6, 7, 8};
    c.targetName = u"KASA";
    AppendAvPair(c.targetInfo, kAvNbComputerName, ToUtf16Le(u"KASA"));
    AppendAvPair(c.targetInfo, kAvEol, {});
    for (const bool version : {false, true}) {
        c.withVersion = version;
        const Bytes m = Write(c);
        const std::size_t payload = version ? 56 : 48;
        ASSERT_EQ(m.size(), payload + 8 + c.targetInfo.size());
        // Bytes 20 to 32 hold the flags in little-endian order and then the server challenge.
        EXPECT_EQ(Bytes(m.begin(), m.begin() + 12), Hex("4e544c4d53535000"
                                                        "02000000"));
        Bytes nameField = Hex("08000800");
        nameField.insert(nameField.end(), {static_cast<std::uint8_t>(payload), 0, 0, 0});
        EXPECT_EQ(Bytes(m.begin() + 12, m.begin() + 20), nameField);
        EXPECT_EQ(Bytes(m.begin() + 20, m.begin() + 32), Hex("15828ae2"
                                                             "0102030405060708"));
        // Only the low bytes of the target-info length (at 40) and offset (at 44) are checked,
        // because both values stay under 256 here.
        EXPECT_EQ(m[40], c.targetInfo.size());
        EXPECT_EQ(m[44], payload + 8);
        EXPECT_EQ(Bytes(m.begin() + static_cast<std::ptrdiff_t>(payload),
                        m.begin() + static_cast<std::ptrdiff_t>(payload + 8)),
                  ToUtf16Le(u"KASA"));
    }
}

}  // namespace
