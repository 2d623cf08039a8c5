// The simulated Elavon PIN-entry device driven with raw requests over loopback sockets, plain and
// TLS: its answers, its strictness about requests, its states and every fault it can be told to show.
// The requests and the reading of answers are written out here on their own, so that the tests do not
// lean on the simulator's code.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
#include "sim/ped/ped_simulator.h"
#include "sim/ped/test_certificates.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using sim::ped::PedAnswerScript;
using sim::ped::PedOperation;
using sim::ped::PedSimulator;
using sim::ped::PedSimulatorConfig;
using sim::ped::PedState;

// Every wait below is a guard against a hung simulator, not a measurement.
constexpr int kGuardMs = 10000;

// Packs a group into the high 16 bits and a number into the low ones. For example, T(2, 14) is
// 0x0002000E, which the tests print as 2/14 via tag >> 16 and tag & 0xFFFF.
constexpr std::uint32_t T(unsigned group, unsigned number) { return group << 16 | number; }

// Writes the value little-endian, lowest byte first, and keeps only width bytes. Le(512, 2) gives
// 0x00 then 0x02.
std::string Le(std::uint64_t value, int width) {
    std::string out;
    for (int i = 0; i < width; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
    return out;
}
// Reads width bytes little-endian from at. The caller must make sure they exist; Parse checks the
// room before each read.
std::uint64_t ReadLe(const std::string& in, std::size_t at, int width) {
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i) value |= std::uint64_t{static_cast<unsigned char>(in[at + i])} << (8 * i);
    return value;
}

// The 8-byte header: the body's length in 4 bytes (header not counted), then the version and the
// message type in 2 bytes each.
std::string Header(std::uint32_t length, std::uint16_t version, std::uint16_t type) {
    return Le(length, 4) + Le(version, 2) + Le(type, 2);
}
// One element: a 4-byte tag, a 4-byte value length, then the value. El(T(2, 0), "07") is 4 + 4 + 2
// = 10 bytes.
std::string El(std::uint32_t tag, const std::string& value) { return Le(tag, 4) + Le(value.size(), 4) + value; }
// Every request goes out with version 512 and a length taken from the body, so only tests that
// build the header themselves can send a wrong one.
std::string Message(std::uint16_t type, const std::string& body = "") {
    return Header(static_cast<std::uint32_t>(body.size()), 512, type) + body;
}

// A sale of 12.50 with request identifier 07, as the library sends it.
std::string SaleBody() {
    // The elements come in the order the PED demands, 2/0, 2/1, 2/5, 2/9, 2/91. "000000001250" is
    // 12.50 in hundredths, and the flag 2/91 is a single zero byte.
    return El(T(2, 0), "07") + El(T(2, 1), "000000001250") + El(T(2, 5), "Zakupy") + El(T(2, 9), "0") +
           El(T(2, 91), std::string(1, '\0'));
}

struct Answer {
    std::uint32_t length = 0;
    std::uint16_t version = 0;
    std::uint16_t type = 0;
    std::vector<std::pair<std::uint32_t, std::string>> elements;
    // The header itself is stored as read: its length field is not compared with the body, which
    // tests do on their own where needed.
    bool ok = false;  // the header and every element were there

    // Returns the first element with the tag, or nullptr. The pointer lives only as long as this
    // Answer.
    const std::string* Value(std::uint32_t tag) const {
        for (const auto& [t, v] : elements)
            if (t == tag) return &v;
        return nullptr;
    }
    // Counts every element with the tag, so a doubled element shows as 2.
    int Count(std::uint32_t tag) const {
        int n = 0;
        for (const auto& e : elements) n += e.first == tag;
        return n;
    }
};

// Fewer than 8 bytes give an empty Answer with ok false. An element whose value runs past the end
// stops the parse with ok false, and so do 1 to 7 left-over bytes, since at then never reaches the
// size.
Answer Parse(const std::string& bytes) {
    Answer a;
    if (bytes.size() < 8) return a;
    a.length = static_cast<std::uint32_t>(ReadLe(bytes, 0, 4));
    a.version = static_cast<std::uint16_t>(ReadLe(bytes, 4, 2));
    a.type = static_cast<std::uint16_t>(ReadLe(bytes, 6, 2));
    std::size_t at = 8;
    while (at + 8 <= bytes.size()) {
        const auto tag = static_cast<std::uint32_t>(ReadLe(bytes, at, 4));
        const std::size_t length = ReadLe(bytes, at + 4, 4);
        // For example, a 10-byte element at offset 8 needs 18 bytes in all; a 17-byte input stops
        // here with ok still false.
        if (at + 8 + length > bytes.size()) return a;
        a.elements.emplace_back(tag, bytes.substr(at + 8, length));
        at += 8 + length;
    }
    a.ok = at == bytes.size();
    return a;
}

// The records of an array value: their elements; count is the announced record count.
struct Records {
    std::size_t count = 0;
    std::vector<std::map<std::uint32_t, std::string>> records;
};
// An array value is a 2-byte record count, then per record a 4-byte marker 0x0000FFFF, a 4-byte
// length, a 1-byte element count and the elements. The length covers the count byte and the
// elements, so a record takes 8 + length bytes. The announced count is kept apart from the records
// found, as the two may differ.
Records ParseArray(const std::string& value) {
    Records r;
    r.count = ReadLe(value, 0, 2);
    // A record needs at least 9 bytes, for the marker, the length and the element count; fewer
    // trailing bytes are not read.
    for (std::size_t at = 2; at + 9 <= value.size();) {
        EXPECT_EQ(ReadLe(value, at, 4), 0x0000FFFFu);
        const std::size_t length = ReadLe(value, at + 4, 4);
        const std::size_t elements = ReadLe(value, at + 8, 1);
        std::map<std::uint32_t, std::string> record;
        for (std::size_t e = at + 9; e < at + 8 + length;) {
            // Keyed by tag, so a tag repeated inside a record collapses into one entry. The size
            // check below then fails, which also catches doubles.
            record[static_cast<std::uint32_t>(ReadLe(value, e, 4))] = value.substr(e + 8, ReadLe(value, e + 4, 4));
            e += 8 + ReadLe(value, e + 4, 4);
        }
        // The record's own element count must match the distinct tags found in it.
        EXPECT_EQ(record.size(), elements);
        r.records.push_back(record);
        at += 8 + length;
    }
    return r;
}

// The host's side of one exchange: a TCP connection, TLS on top when given a root to trust.
class Client {
public:
    // root: "" for plain TCP, else the file of the root certificate the PED's must chain to.
    Client(const std::string& address, std::uint16_t port, const std::string& root = "") {
        // The socket is closed with the Client through UniqueFd, with SSL freed first because
        // members are destroyed in reverse order.
        m_fd.Reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
        addr.sin_port = htons(port);
        // A refused connect leaves Connected false and the Client plain, with no TLS set up.
        if (connect(m_fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return;
        m_connected = true;
        if (root.empty()) return;
        m_context.reset(SSL_CTX_new(TLS_client_method()));
        // With SSL_VERIFY_PEER, the handshake fails unless the PED's certificate chains to the
        // loaded root. That is how AHostTrustingAnotherRootRefusesThePed sees a rogue root
        // refused.
        SSL_CTX_set_verify(m_context.get(), SSL_VERIFY_PEER, nullptr);
        // If the root cannot be loaded, m_ssl stays null and HandshakeOk stays false.
        if (SSL_CTX_load_verify_locations(m_context.get(), root.c_str(), nullptr) != 1) return;
        m_ssl.reset(SSL_new(m_context.get()));
        SSL_set_fd(m_ssl.get(), m_fd.Get());
        // The outcome is stored, not asserted, since several tests expect the handshake to fail.
        // Clearing the error queue keeps a failure from showing up in later OpenSSL calls on this
        // thread.
        m_handshake = SSL_connect(m_ssl.get()) == 1;
        ERR_clear_error();
    }
    bool Connected() const { return m_connected; }
    bool HandshakeOk() const { return m_handshake; }

    // A short write counts as failure. Without SSL, MSG_NOSIGNAL makes a send to a closed peer
    // return an error instead of raising SIGPIPE and ending the test program.
    bool Send(const std::string& data) {
        if (m_ssl)
            return SSL_write(m_ssl.get(), data.data(), static_cast<int>(data.size())) == static_cast<int>(data.size());
        return send(m_fd.Get(), data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
    }
    // Ends the host's sending side (the PED then sees the request end).
    void EndSending() { shutdown(m_fd.Get(), SHUT_WR); }
    // Reads up to count bytes (what comes first), "" at the end or after the guard.
    std::string ReadSome(std::size_t count = 65536) {
        std::string buffer(count, '\0');
        // Bytes OpenSSL has already decrypted do not show on the socket, and poll would then wait
        // out the whole guard, so the poll is skipped when some are pending.
        if (!(m_ssl && SSL_pending(m_ssl.get()) > 0)) {
            pollfd p{m_fd.Get(), POLLIN, 0};
            // A timeout or a poll error reads as "", the same as the end.
            if (poll(&p, 1, kGuardMs) <= 0) return "";
        }
        const int n = m_ssl ? SSL_read(m_ssl.get(), buffer.data(), static_cast<int>(count))
                            : static_cast<int>(recv(m_fd.Get(), buffer.data(), count, 0));
        ERR_clear_error();
        // A close, an error or a TLS record with no data for the host gives n <= 0, and so an
        // empty string.
        buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return buffer;
    }
    // Everything until the PED closes.
    std::string ReadAll() {
        std::string all;
        // It stops at the first empty read, so a PED that neither answers nor closes costs the
        // whole 10-second guard.
        for (std::string part = ReadSome(); !part.empty(); part = ReadSome()) all += part;
        return all;
    }
    // Whether anything of the answer (bytes or the end) is waiting right now. With TLS the PED's
    // session tickets may be waiting too; they are read and are no answer.
    bool Readable() {
        pollfd p{m_fd.Get(), POLLIN, 0};
        // With a zero timeout this only looks; it never waits.
        if (poll(&p, 1, 0) <= 0) return false;
        if (!m_ssl) return true;
        // The socket is made non-blocking for the peek. When only session tickets were waiting,
        // SSL_peek then consumes them and returns WANT_READ instead of blocking for data that is
        // not coming.
        const int flags = fcntl(m_fd.Get(), F_GETFL);
        fcntl(m_fd.Get(), F_SETFL, flags | O_NONBLOCK);
        char c;
        const int n = SSL_peek(m_ssl.get(), &c, 1);
        // Data, a close or any error other than WANT_READ counts as something waiting.
        const bool waiting = n > 0 || SSL_get_error(m_ssl.get(), n) != SSL_ERROR_WANT_READ;
        ERR_clear_error();
        // The old flags are restored, so later reads block again.
        fcntl(m_fd.Get(), F_SETFL, flags);
        return waiting;
    }

private:
    struct FreeContext {
        void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
    };
    struct FreeSsl {
        void operator()(SSL* s) const { SSL_free(s); }
    };
    dl::UniqueFd m_fd;
    bool m_connected = false;
    bool m_handshake = false;
    std::unique_ptr<SSL_CTX, FreeContext> m_context;
    std::unique_ptr<SSL, FreeSsl> m_ssl;
};

// Each test has a PED of its own on an address of its own (127.0.3.x: the card-terminal library's
// tests use 127.0.0.x), so that test programs run in parallel.
class PedSim : public ::testing::Test {
protected:
    // The certificate folder is made once for the whole suite and shared by every test in it.
    static void SetUpTestSuite() { s_certificates = new sim::ped::TestCertificateFolder; }
    static void TearDownTestSuite() {
        delete s_certificates;
        s_certificates = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(s_certificates->Ok()) << s_certificates->Error();
        m_address = "127.0.3." + std::to_string(++s_host);
        // Delays and gaps are only noted: no test waits for them.
        ped.SetPauseHook([this](std::chrono::milliseconds delay, int) {
            std::lock_guard lock(m_mutex);
            m_pauses.push_back(delay);
            return true;
        });
    }
    // The PED stops before the fixture's pause record goes.
    void TearDown() override { ped.Stop(); }
    // The PED always gets the certificate and key. tls only decides whether it uses them, and
    // m_tls tells Exchange whether to speak TLS.
    void Start(bool tls) {
        PedSimulatorConfig config;
        config.address = m_address;
        config.tls = tls;
        config.certificateFile = Files().ped;
        config.keyFile = Files().pedKey;
        std::string error;
        ASSERT_TRUE(ped.Start(config, error)) << error;
        m_tls = tls;
    }
    static const sim::ped::TestCertificates& Files() { return s_certificates->Files(); }

    // One exchange on a port, TLS as the PED was started (never on 5189): what came back.
    std::string Exchange(std::uint16_t port, const std::string& request) {
        // There is one connection per request, and ReadAll returns only once the PED closes or the
        // guard runs out.
        Client client(m_address, port, m_tls && port != 5189 ? Files().root : "");
        EXPECT_TRUE(client.Connected());
        EXPECT_TRUE(client.Send(request));
        return client.ReadAll();
    }
    // A sale goes to 5188 as type 0x0200, with the body above.
    Answer Sale() { return Parse(Exchange(5188, Message(0x0200, SaleBody()))); }
    // Hands back a copy taken under the lock, so the caller never reads the list while the hook
    // adds to it.
    std::vector<std::chrono::milliseconds> Pauses() {
        std::lock_guard lock(m_mutex);
        return m_pauses;
    }

    PedSimulator ped;
    std::string m_address;
    bool m_tls = false;

private:
    static inline sim::ped::TestCertificateFolder* s_certificates = nullptr;
    static inline int s_host = 0;
    std::mutex m_mutex;
    std::vector<std::chrono::milliseconds> m_pauses;
};

// ---- the simulator's own tables ----

// The record layouts the answers are made from cover their records without overlap: fields follow
// each other, with room only for the count in front of each array, and end at the record's size. Text
// fields are one byte wider than their longest value, integers one byte.
TEST(PedSimTables, TheLayoutsCoverTheirRecords) {
    using sim::ped::PedField;
    // For each record layout: its fields, the size in bytes they must fill, and how many fields
    // there are.
    const struct {
        const char* name;
        std::span<const PedField> fields;
        std::size_t size;
        std::size_t count;
    } records[] = {
        {"transaction result", sim::ped::TransactionResultFields(), 10005, 74},
        {"last transaction", sim::ped::LastTransactionFields(), 10144, 85},
        {"settlement result", sim::ped::SettlementResultFields(), 159970, 32},
        {"settlement entry", sim::ped::FindArrayLayout(T(2, 80))->fields, 168, 23},
        {"35-byte record", sim::ped::FindArrayLayout(T(9, 21))->fields, 35, 3},
        {"56-byte record", sim::ped::FindArrayLayout(T(9, 25))->fields, 56, 2},
    };
    for (const auto& r : records) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.fields.size(), r.count);
        std::size_t end = 0;
        for (const PedField& f : r.fields) {
            SCOPED_TRACE(sim::ped::TagName(f.tag));
            const sim::ped::PedTagRule* rule = sim::ped::FindTagRule(f.tag);
            ASSERT_NE(rule, nullptr);
            // An array field leaves room before it for its record count: 1 byte, or 3 for 2/80.
            // Its width is that of all its record slots together.
            if (const auto* array = sim::ped::FindArrayLayout(f.tag)) {
                EXPECT_EQ(f.offset - end, f.tag == T(2, 80) ? 3u : 1u);  // the count (and a reserved byte)
                EXPECT_EQ(f.width, array->recordWidth * array->capacity);
            } else {
                // Every other field starts exactly where the previous one ended, so there are no
                // gaps and no overlaps.
                EXPECT_EQ(f.offset, end);
                if (rule->format == sim::ped::PedFormat::kInteger) {
                    EXPECT_EQ(f.width, 1u);
                } else if (f.tag != T(1, 71)) {  // 1/71 admits 71 characters where 70 fit
                    EXPECT_EQ(f.width, rule->maxLength + 1u);
                }
            }
            // After the last field, end must equal the record size. For example, the transaction
            // result's 74 fields end at 10005.
            end = f.offset + f.width;
        }
        EXPECT_EQ(end, r.size);
    }
    // Only the widths of the request layout are summed; their offsets are not checked here.
    std::size_t request = 0;
    for (const PedField& f : sim::ped::TransactionRequestFields()) request += f.width;
    EXPECT_EQ(request, 213u);
}

// ---- the four operations, plain and TLS ----

class PedSimTransport : public PedSim, public ::testing::WithParamInterface<bool> {};

// There are three ports. 5189 serves the state (0x1C00) and 5188 serves transactions (0x0200) and
// the last transaction (0x0500). 5191 serves settlement (0x0800). Each answer's type is the
// request's plus one.
TEST_P(PedSimTransport, AnswersTheFourOperations) {
    Start(GetParam());
    Answer state = Parse(Exchange(5189, Message(0x1C00)));
    ASSERT_TRUE(state.ok);
    EXPECT_EQ(state.type, 0x1C01);
    EXPECT_EQ(state.version, 512);
    ASSERT_NE(state.Value(T(8, 4)), nullptr);
    // The state element 8/4 is one byte, and 1 means idle.
    EXPECT_EQ(*state.Value(T(8, 4)), std::string(1, '\1'));  // idle

    const Answer sale = Sale();
    ASSERT_TRUE(sale.ok);
    EXPECT_EQ(sale.type, 0x0201);
    // The announced length must equal the sum of 8 + value size over every element. The + 8 on
    // both sides cancels out.
    EXPECT_EQ(
        sale.length + 8u, 8 + [&] {
            std::size_t n = 0;
            for (const auto& e : sale.elements) n += 8 + e.second.size();
            return n;
        }());
    EXPECT_EQ(*sale.Value(T(2, 0)), "07");
    EXPECT_EQ(*sale.Value(T(2, 14)), "0");  // authorised
    EXPECT_EQ(*sale.Value(T(2, 27)), "1250");
    EXPECT_EQ(sale.Value(T(2, 28)), nullptr);  // no second amount asked for
    for (const std::uint32_t tag : {T(1, 2), T(2, 42), T(2, 50), T(2, 51), T(2, 100)})
        EXPECT_NE(sale.Value(tag), nullptr) << (tag >> 16) << "/" << (tag & 0xFFFF);
    EXPECT_EQ(sale.Value(T(9, 21)), nullptr);      // arrays only when scripted
    EXPECT_EQ(sale.Value(T(1, 71))->size(), 70u);  // made-up values fill their field, no more

    // The last transaction echoes the sale's request fields as sent, and its 2/21 matches the one
    // the sale answered with.
    const Answer last = Parse(Exchange(5188, Message(0x0500)));
    ASSERT_TRUE(last.ok);
    EXPECT_EQ(last.type, 0x0501);
    EXPECT_EQ(*last.Value(T(2, 1)), "000000001250");
    EXPECT_EQ(*last.Value(T(2, 5)), "Zakupy");
    EXPECT_EQ(*last.Value(T(2, 9)), "0");
    EXPECT_EQ(*last.Value(T(2, 91)), std::string(1, '\0'));
    EXPECT_EQ(*last.Value(T(2, 21)), *sale.Value(T(2, 21)));

    // The authorised sale waits in the batch; settling it below empties the batch.
    EXPECT_EQ(ped.BatchSize(), 1u);
    const Answer settlement = Parse(Exchange(5191, Message(0x0800, El(T(2, 0), "08"))));
    ASSERT_TRUE(settlement.ok);
    EXPECT_EQ(settlement.type, 0x0801);
    EXPECT_EQ(*settlement.Value(T(2, 0)), "08");
    EXPECT_EQ(*settlement.Value(T(2, 60)), "000000001250");
    // 2/80 holds one record for the sale, with its amount and its 2/10 as the sale answered them.
    const Records entries = ParseArray(*settlement.Value(T(2, 80)));
    EXPECT_EQ(entries.count, 1u);
    ASSERT_EQ(entries.records.size(), 1u);
    EXPECT_EQ(entries.records[0].at(T(2, 27)), "1250");
    EXPECT_EQ(entries.records[0].at(T(2, 10)), *sale.Value(T(2, 10)));
    EXPECT_EQ(ped.BatchSize(), 0u);

    // Four requests were recorded, one per exchange. Each is TLS only when the PED runs TLS and
    // the port is not 5189.
    const auto requests = ped.Requests();
    ASSERT_EQ(requests.size(), 4u);
    for (const auto& r : requests) {
        EXPECT_TRUE(r.accepted) << r.note;
        EXPECT_EQ(r.tls, GetParam() && r.port != 5189);
    }
    // raw is the request exactly as the PED received it.
    EXPECT_EQ(requests[1].raw, Message(0x0200, SaleBody()));
}

// Names the two instances Plain and Tls instead of numbers.
INSTANTIATE_TEST_SUITE_P(PlainAndTls, PedSimTransport, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Tls" : "Plain"; });

// With TLS on, the state port still answers plainly. A plain sale on 5188 gets no byte back and is
// not counted as a request, and its connection is recorded as TLS with a failed handshake.
TEST_F(PedSim, WithTlsOnTheStatePortStaysPlainAndAPlainHostIsNotServed) {
    Start(true);
    EXPECT_TRUE(Parse(Exchange(5189, Message(0x1C00))).ok);

    Client plain(m_address, 5188);
    ASSERT_TRUE(plain.Connected());
    plain.Send(Message(0x0200, SaleBody()));
    EXPECT_EQ(plain.ReadAll(), "");
    EXPECT_EQ(ped.RequestCount(), 1u);
    const auto connections = ped.Connections();
    ASSERT_EQ(connections.size(), 2u);
    EXPECT_FALSE(connections[0].tls);
    EXPECT_TRUE(connections[1].tls);
    EXPECT_FALSE(connections[1].handshakeOk);
}

// The handshake fails against a host that trusts another root and succeeds against one trusting
// the test root, here on the settlement port.
TEST_F(PedSim, AHostTrustingAnotherRootRefusesThePed) {
    Start(true);
    Client rogue(m_address, 5188, Files().rogueRoot);
    EXPECT_FALSE(rogue.HandshakeOk());
    Client genuine(m_address, 5191, Files().root);
    EXPECT_TRUE(genuine.HandshakeOk());
}

// A PED started without TLS cannot complete a handshake.
TEST_F(PedSim, APlainPedIsNoTlsPeer) {
    Start(false);
    Client client(m_address, 5188, Files().root);
    EXPECT_FALSE(client.HandshakeOk());
}

// ---- strictness ----

struct RefusedCase {
    const char* name;
    std::uint16_t port;
    std::string request;
    const char* note;  // a part of the refusal's note
};

// Removes the first occurrence of the element. The element must be present, since a missing one
// makes find return npos and erase throw std::out_of_range.
std::string Without(std::string body, const std::string& element) {
    return body.erase(body.find(element), element.size());
}

TEST_F(PedSim, RefusesWhatTheLibraryWouldNeverSend) {
    Start(false);
    const std::string sale = SaleBody();
    const std::string flag = El(T(2, 91), std::string(1, '\0'));
    // The sale without its flag: 2/0, 2/1, 2/5 and 2/9, used to build requests that lack or
    // replace the flag.
    const std::string head = Without(sale, flag);  // 2/0, 2/1, 2/5, 2/9
    // The PED demands the following. The version must be 512 and the type must belong to the port.
    // A state query carries no body, and the length must match. Elements must be known and come
    // once each in a fixed order. Mandatory ones must be present. Lengths and characters must
    // follow each tag's rule, the type must lie in 0-15 along with the elements it needs, and the
    // flag must be 0 or 1. A settlement carries 2/0 alone, of two digits.
    const RefusedCase cases[] = {
        {"version 511", 5188, Header(static_cast<std::uint32_t>(sale.size()), 511, 0x0200) + sale, "version 511"},
        {"version 513", 5189, Header(0, 513, 0x1C00), "version 513"},
        {"an answer's type", 5188, Message(0x0201, sale), "type 0x0201"},
        {"a settlement on 5188", 5188, Message(0x0800, El(T(2, 0), "01")), "type 0x0800 on port 5188"},
        {"a transaction on 5191", 5191, Message(0x0200, sale), "type 0x0200"},
        {"the state on 5188", 5188, Message(0x1C00), "type 0x1C00"},
        {"a state query with a body", 5189, Message(0x1C00, El(T(8, 4), "\1")), "a query with a body"},
        {"bytes after the announced length", 5188, Message(0x0500) + "x", "beyond the announced length"},
        {"an element beyond the body", 5188, Message(0x0200, sale + Le(T(2, 21), 4) + Le(9, 4) + "AB"),
         "runs beyond the body"},
        {"an unknown tag", 5188, Message(0x0200, sale + El(T(9, 47), "x")), "does not carry 9/47"},
        {"a doubled element", 5188, Message(0x0200, El(T(2, 0), "07") + sale), "2/0 repeated or out of order"},
        {"out of order", 5188,
         Message(0x0200, El(T(2, 1), "000000001250") + El(T(2, 0), "07") +
                             Without(head, El(T(2, 0), "07").append(El(T(2, 1), "000000001250"))) + flag),
         "2/0 repeated or out of order"},
        {"no amount 1", 5188, Message(0x0200, Without(sale, El(T(2, 1), "000000001250"))), "mandatory 2/1 missing"},
        {"no flag", 5188, Message(0x0200, head), "mandatory 2/91 missing"},
        {"a short identifier", 5188, Message(0x0200, El(T(2, 0), "7") + Without(sale, El(T(2, 0), "07"))),
         "2/0 has 1 bytes"},
        {"an amount of 11 digits", 5188,
         Message(0x0200, El(T(2, 0), "07") + El(T(2, 1), "00000001250") +
                             Without(sale, El(T(2, 0), "07") + El(T(2, 1), "000000001250"))),
         "2/1 has 11 bytes"},
        {"a letter in the amount", 5188,
         Message(0x0200, El(T(2, 0), "07") + El(T(2, 1), "0000000012A0") +
                             Without(sale, El(T(2, 0), "07") + El(T(2, 1), "000000001250"))),
         "2/1 does not conform"},
        {"a negative amount", 5188,
         Message(0x0200, El(T(2, 0), "07") + El(T(2, 1), "-00000001250") +
                             Without(sale, El(T(2, 0), "07") + El(T(2, 1), "000000001250"))),
         "amount 1 is negative"},
        {"a control character in the label", 5188,
         Message(0x0200,
                 El(T(2, 0), "07") + El(T(2, 1), "000000001250") + El(T(2, 5), "Za\tkupy") + El(T(2, 9), "0") + flag),
         "2/5 does not conform"},
        {"an empty label", 5188,
         Message(0x0200, El(T(2, 0), "07") + El(T(2, 1), "000000001250") + El(T(2, 5), "") + El(T(2, 9), "0") + flag),
         "2/5 has 0 bytes"},
        {"type 16", 5188, Message(0x0200, Without(head, El(T(2, 9), "0")) + El(T(2, 9), "16") + flag),
         "type 16 out of 0-15"},
        {"type -1", 5188, Message(0x0200, Without(head, El(T(2, 9), "0")) + El(T(2, 9), "-1") + flag),
         "type -1 out of 0-15"},
        {"the flag 2", 5188, Message(0x0200, head + El(T(2, 91), "\2")), "neither 0 nor 1"},
        {"type 3 without its number", 5188, Message(0x0200, Without(head, El(T(2, 9), "0")) + El(T(2, 9), "3") + flag),
         "type 3 without 2/10"},
        {"type 13 without its number", 5188,
         Message(0x0200, Without(head, El(T(2, 9), "0")) + El(T(2, 9), "13") + flag), "type 13 without 2/13"},
        {"type 10 without its code", 5188, Message(0x0200, Without(head, El(T(2, 9), "0")) + El(T(2, 9), "10") + flag),
         "type 10 without 2/21"},
        {"amount 2 without its label", 5188, Message(0x0200, head + El(T(2, 2), "000000000500") + flag),
         "amount 2 without its label"},
        {"a settlement with two elements", 5191, Message(0x0800, El(T(2, 0), "01") + El(T(2, 0), "02")), "2/0 alone"},
        {"a settlement identifier of 3 digits", 5191, Message(0x0800, El(T(2, 0), "123")), "2/0 has 3 bytes"},
        {"a settlement identifier with a letter", 5191, Message(0x0800, El(T(2, 0), "1A")), "2/0 does not conform"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the records makes the case's request the only one, requests[0].
        ped.ClearRecords();
        EXPECT_EQ(Exchange(c.port, c.request), "");  // closed without an answer
        const auto requests = ped.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_FALSE(requests[0].accepted);
        EXPECT_NE(requests[0].note.find(c.note), std::string::npos) << requests[0].note;
        // The PED may stop reading at the fault, so raw need only be the start of what was sent.
        EXPECT_EQ(requests[0].raw, c.request.substr(0, requests[0].raw.size()));
    }
    // None of the refused sales became the last transaction.
    EXPECT_EQ(ped.LastTransaction(), std::nullopt);  // no refused transaction counts
}

TEST_F(PedSim, ARequestCutShortIsRefused) {
    Start(false);
    const std::string request = Message(0x0200, SaleBody());
    // Cuts are tested inside the header (3), with the header whole and no body (8), and one byte
    // short of the end.
    for (const std::size_t cut : {std::size_t{3}, std::size_t{8}, request.size() - 1}) {
        SCOPED_TRACE(cut);
        ped.ClearRecords();
        Client client(m_address, 5188);
        client.Send(request.substr(0, cut));
        // Without the end of sending, the PED would keep waiting for the missing bytes instead of
        // refusing.
        client.EndSending();
        EXPECT_EQ(client.ReadAll(), "");
        // The test waits, up to the guard, until the refusal is recorded rather than reading the
        // records at once.
        ASSERT_TRUE(ped.WaitForRequests(1, std::chrono::milliseconds(kGuardMs)));
        EXPECT_NE(ped.Requests()[0].note.find(cut < 8 ? "in the header" : "in the body"), std::string::npos);
    }
}

TEST_F(PedSim, TakesEveryFormTheLibraryMaySend) {
    Start(false);
    const std::string flag1 = El(T(2, 91), "\1");
    // The type goes in 2/9, the optional elements come between 2/9 and the flag, and after comes
    // what follows the flag, here only 2/21. The label is split after \xb3 because a hex escape
    // takes every hex digit after it, and "\xb3ata" would not be that byte followed by "ata".
    const auto request = [&](const std::string& type, const std::string& between, const std::string& after = "") {
        return Message(0x0200, El(T(2, 0), "99") + El(T(2, 1), "000000010000") +
                                   El(T(2, 5),
                                      "Zap\xb3"
                                      "ata, 50% - OK") +
                                   El(T(2, 9), type) + between + El(T(2, 91), "\0"s) + after);
    };
    // All cases are accepted: a label 2 may come without amount 2 but not the other way round.
    // Each of types 3, 10 and 13 brings the element it needs. Optional elements follow the PED's
    // order, which is not numeric, with 2/38 before 2/10 and 2/90 before 2/12.
    const struct {
        const char* name;
        std::string request;
    } cases[] = {
        {"a sale with cash-back", request("5", El(T(2, 2), "000000002000") + El(T(2, 6),
                                                                                "Wyp\xb3"
                                                                                "ata"))},
        {"a label 2 without amount 2", request("0", El(T(2, 6), "Napiwek"))},
        {"every optional field",
         request("9",
                 El(T(2, 2), "000000000001") + El(T(2, 3), "000000000002") + El(T(2, 4), "000000000003") +
                     El(T(2, 6), "b") + El(T(2, 7), "c") + El(T(2, 8), "d") + El(T(2, 38), std::string(39, 'x')) +
                     El(T(2, 10), "123456") + El(T(2, 11), "1234") + El(T(2, 90), "12") + El(T(2, 12), "AB") +
                     El(T(2, 13), "12345678"),
                 El(T(2, 21), "AB"))},
        {"a void with its code", request("10", "", El(T(2, 21), "A1B2C3"))},
        {"a refund", request("1", "")},
        {"the flag 1", Message(0x0200, Without(SaleBody(), El(T(2, 91), "\0"s)) + flag1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ped.ClearRecords();
        const Answer answer = Parse(Exchange(5188, c.request));
        EXPECT_TRUE(answer.ok);
        // Exactly one request must be recorded per exchange.
        ASSERT_EQ(ped.RequestCount(), 1u);
        EXPECT_TRUE(ped.Requests()[0].accepted) << ped.Requests()[0].note;
    }
}

// ---- states ----

TEST_F(PedSim, ATransactionWalksItsStatesAndTheStateQueryShowsThem) {
    Start(true);
    // The states come in the order a transaction walks them. HoldAt stops the PED in one state
    // until Release, so the test can ask for the state in the meantime.
    for (const PedState held :
         {PedState::kCardInserted, PedState::kPinEntry, PedState::kAuthorising, PedState::kCompletion}) {
        SCOPED_TRACE(static_cast<int>(held));
        ped.HoldAt(held);
        // The sale runs on its own thread because its exchange cannot end while the PED is held.
        auto sale = std::async(std::launch::async, [this] { return Sale(); });
        ASSERT_TRUE(ped.WaitForState(held, std::chrono::milliseconds(kGuardMs)));
        const Answer state = Parse(Exchange(5189, Message(0x1C00)));
        // The state byte is the PedState value itself.
        EXPECT_EQ(*state.Value(T(8, 4)), std::string(1, static_cast<char>(held)));
        ped.Release();
        // Once released, the sale is answered normally and the PED is idle again.
        EXPECT_TRUE(sale.get().ok);
        EXPECT_EQ(ped.State(), PedState::kIdle);
    }
}

// ---- faults ----

struct FaultCase {
    const char* name;
    PedAnswerScript script;
    // Takes the raw answer bytes and raises its own EXPECT failures.
    void (*check)(const std::string& bytes);
};

// Builds a script with one setting changed. The lambdas capture nothing, so they convert to this
// function pointer.
PedAnswerScript With(void (*set)(PedAnswerScript&)) {
    PedAnswerScript s;
    set(s);
    return s;
}

// Each case scripts only the transaction answer and checks its raw bytes; the request is always
// the same sale.
TEST_F(PedSim, ShapesItsAnswersAsScripted) {
    const FaultCase cases[] = {
        {"wrong type", With([](PedAnswerScript& s) { s.type = 0x0501; }),
         [](const std::string& b) { EXPECT_EQ(Parse(b).type, 0x0501); }},
        {"wrong version", With([](PedAnswerScript& s) { s.version = 513; }),
         [](const std::string& b) { EXPECT_EQ(Parse(b).version, 513); }},
        {"length 0", With([](PedAnswerScript& s) { s.length = 0; }),
         [](const std::string& b) {
             EXPECT_EQ(Parse(b).length, 0u);
             // The header announces no body, yet the body bytes still follow it.
             EXPECT_GT(b.size(), 8u);  // the body goes out all the same
         }},
        {"a longer length announced", With([](PedAnswerScript& s) { s.length = 50000; }),
         [](const std::string& b) {
             EXPECT_EQ(Parse(b).length, 50000u);
             // 50000 bytes are announced, but fewer follow, so a host relying on the length would
             // wait for bytes that never come.
             EXPECT_LT(b.size(), 50008u);
         }},
        {"a missing mandatory field", With([](PedAnswerScript& s) { s.omit = {T(2, 14)}; }),
         [](const std::string& b) {
             // The answer still parses as whole; only 2/14 is left out.
             EXPECT_TRUE(Parse(b).ok);
             EXPECT_EQ(Parse(b).Value(T(2, 14)), nullptr);
         }},
        {"a doubled field", With([](PedAnswerScript& s) { s.duplicate = {T(2, 14)}; }),
         [](const std::string& b) {
             const Answer a = Parse(b);
             EXPECT_EQ(a.Count(T(2, 14)), 2);
             std::size_t first = 0;
             while (first < a.elements.size() && a.elements[first].first != T(2, 14)) ++first;
             // The copy must come right after the first 2/14, not elsewhere in the answer.
             ASSERT_LT(first + 1, a.elements.size());
             EXPECT_EQ(a.elements[first + 1].first, T(2, 14));  // the copy right behind
         }},
        {"an unknown extra tag", With([](PedAnswerScript& s) {
             s.extra = {{T(12, 7), "extra"}};
         }),
         [](const std::string& b) {
             // The extra element is put at the very end of the answer.
             EXPECT_EQ(Parse(b).elements.back(), (std::pair<std::uint32_t, std::string>(T(12, 7), "extra")));
         }},
        {"an overlong field", With([](PedAnswerScript& s) {
             // Scripted values replace what the PED would answer, even values its own rules would
             // refuse in a request, such as a three-digit 2/0.
             s.values = {{T(2, 0), "123"}, {T(2, 14), "1"}};
         }),
         [](const std::string& b) {
             EXPECT_EQ(*Parse(b).Value(T(2, 0)), "123");
             EXPECT_EQ(*Parse(b).Value(T(2, 14)), "1");
         }},
        {"only the mandatory fields", With([](PedAnswerScript& s) { s.mandatoryOnly = true; }),
         [](const std::string& b) {
             std::vector<std::uint32_t> tags;
             for (const auto& e : Parse(b).elements) tags.push_back(e.first);
             // Without optional fields the answer keeps seven elements, in this order.
             EXPECT_EQ(tags, (std::vector<std::uint32_t>{T(2, 0), T(2, 14), T(1, 2), T(2, 42), T(2, 50), T(2, 51),
                                                         T(2, 100)}));
         }},
        {"12000 bytes", With([](PedAnswerScript& s) { s.size = 12000; }),
         [](const std::string& b) {
             // The whole answer, header included, is exactly 12000 bytes and still parses, so the
             // announced length is 12000 - 8 = 11992.
             EXPECT_EQ(b.size(), 12000u);
             EXPECT_TRUE(Parse(b).ok);
             EXPECT_EQ(Parse(b).length, 12000u - 8);
         }},
    };
    Start(false);
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        ped.SetScript(PedOperation::kTransaction, c.script);
        c.check(Exchange(5188, Message(0x0200, SaleBody())));
    }
    // Scripts stay per kind of request: the state query was never touched.
    EXPECT_EQ(Parse(Exchange(5189, Message(0x1C00))).type, 0x1C01);
    ped.ClearScripts();
    // ClearScripts brings back the normal transaction answer.
    EXPECT_EQ(Sale().type, 0x0201);
}

// Covers empty arrays, arrays of one field set and counts well into the hundreds, and announced
// counts both above (5 for 2) and below (2 for 3) the records actually sent.
TEST_F(PedSim, ArraysOfAnySize) {
    Start(false);
    const struct {
        PedOperation operation;
        std::uint32_t tag;
        std::size_t records;
        std::optional<std::size_t> announced;
        std::size_t fields;  // of a full record
    } cases[] = {
        {PedOperation::kTransaction, T(9, 21), 0, {}, 3},   {PedOperation::kTransaction, T(9, 21), 3, {}, 3},
        {PedOperation::kTransaction, T(9, 21), 99, {}, 3},  {PedOperation::kTransaction, T(9, 21), 100, {}, 3},
        {PedOperation::kTransaction, T(9, 25), 99, {}, 2},  {PedOperation::kTransaction, T(9, 25), 2, 5, 2},
        {PedOperation::kSettlement, T(2, 80), 0, {}, 23},   {PedOperation::kSettlement, T(2, 80), 950, {}, 23},
        {PedOperation::kSettlement, T(2, 80), 951, {}, 23}, {PedOperation::kSettlement, T(2, 80), 3, 2, 23},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.tag & 0xFFFF) + " " + std::to_string(c.records));
        PedAnswerScript script;
        // records sets how many records go into the array; announced, when given, overrides only
        // the count in front.
        script.records[c.tag] = c.records;
        if (c.announced) script.announced[c.tag] = *c.announced;
        ped.SetScript(c.operation, script);
        const Answer a =
            Parse(c.operation == PedOperation::kTransaction ? Exchange(5188, Message(0x0200, SaleBody()))
                                                            : Exchange(5191, Message(0x0800, El(T(2, 0), "01"))));
        ASSERT_TRUE(a.ok);
        ASSERT_NE(a.Value(c.tag), nullptr);
        const Records r = ParseArray(*a.Value(c.tag));
        // The count in front is the announced one when scripted, otherwise the number of records.
        EXPECT_EQ(r.count, c.announced.value_or(c.records));
        ASSERT_EQ(r.records.size(), c.records);
        for (const auto& record : r.records) EXPECT_EQ(record.size(), c.fields);
        if (c.records >= 2) {
            // Two records are never equal, so a host that mixed them up would show.
            EXPECT_NE(r.records[0], r.records[1]);  // records are told apart
        }
        // Clears the scripts so the next case starts from the normal answer.
        ped.ClearScripts();
    }
}

// The 6-second delay reaches the pause hook as a request to wait. The fixture's hook only notes
// it, so the test does not wait.
TEST_F(PedSim, DelaysPassThroughThePauseHook) {
    Start(false);
    PedAnswerScript script;
    script.delay = 6000ms;
    ped.SetScript(PedOperation::kState, script);
    EXPECT_TRUE(Parse(Exchange(5189, Message(0x1C00))).ok);
    EXPECT_EQ(Pauses(), std::vector<std::chrono::milliseconds>{6000ms});
}

TEST_F(PedSim, SilenceKeepsTheConnectionAndCloseEndsItWithoutAnswer) {
    Start(true);
    PedAnswerScript silent;
    silent.reply = PedAnswerScript::Reply::kSilence;
    ped.SetScript(PedOperation::kTransaction, silent);
    {
        // Held at completion, then let go: back at idle, the PED has had its say.
        ped.HoldAt(PedState::kCompletion);
        Client client(m_address, 5188, Files().root);
        ASSERT_TRUE(client.Send(Message(0x0200, SaleBody())));
        ASSERT_TRUE(ped.WaitForState(PedState::kCompletion, std::chrono::milliseconds(kGuardMs)));
        // Clearing the hold keeps the PED from stopping again in any later state.
        ped.HoldAt(std::nullopt);
        ped.Release();
        ASSERT_TRUE(ped.WaitForState(PedState::kIdle, std::chrono::milliseconds(kGuardMs)));
        // Silence means no byte and no close while the connection stays open. The block's end then
        // drops the Client.
        EXPECT_FALSE(client.Readable());  // nothing, not even the end
    }
    PedAnswerScript close;
    close.reply = PedAnswerScript::Reply::kClose;
    ped.SetScript(PedOperation::kTransaction, close);
    // With kClose, the PED closes the connection without sending a byte.
    EXPECT_EQ(Exchange(5188, Message(0x0200, SaleBody())), "");

    // The PED did both transactions: the last one is there to be asked for.
    ped.ClearScripts();
    // Both sales were carried out and batched, even though neither host got an answer.
    EXPECT_EQ(ped.BatchSize(), 2u);
    const Answer last = Parse(Exchange(5188, Message(0x0500)));
    EXPECT_EQ(*last.Value(T(2, 1)), "000000001250");
}

// kReset ends the connection abruptly. The host's recv fails, ReadAll returns "", and errno still
// holds ECONNRESET from that failed recv.
TEST_F(PedSim, AResetEndsTheExchangeWithAnError) {
    Start(false);
    PedAnswerScript reset;
    reset.reply = PedAnswerScript::Reply::kReset;
    ped.SetScript(PedOperation::kState, reset);
    Client client(m_address, 5189);
    ASSERT_TRUE(client.Send(Message(0x1C00)));
    EXPECT_EQ(client.ReadAll(), "");
    EXPECT_EQ(errno, ECONNRESET);
}

// The pause hook blocks the PED at its gap until the test has read the header. The header
// therefore has to arrive alone.
TEST_F(PedSim, TheAnswerInPieces) {
    Start(true);
    // The header apart: the PED waits between the pieces until the host has read the header alone.
    std::mutex mutex;
    std::condition_variable cv;
    bool headerRead = false;
    bool gapReached = false;
    ped.SetPauseHook([&](std::chrono::milliseconds, int) {
        std::unique_lock lock(mutex);
        gapReached = true;
        cv.notify_all();
        return cv.wait_for(lock, std::chrono::milliseconds(kGuardMs), [&] { return headerRead; });
    });
    PedAnswerScript apart;
    apart.pieces = PedAnswerScript::Pieces::kHeaderApart;
    apart.pieceGap = 20ms;
    ped.SetScript(PedOperation::kLastTransaction, apart);
    // A sale first, so the last transaction has a body to send after the header.
    Sale();
    Client client(m_address, 5188, Files().root);
    ASSERT_TRUE(client.Send(Message(0x0500)));
    {
        std::unique_lock lock(mutex);
        // Once the gap is reached, the header has gone out and the body has not.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::milliseconds(kGuardMs), [&] { return gapReached; }));
    }
    const std::string header = client.ReadSome();
    // ReadSome can return only the 8 header bytes, because the body is still held back.
    EXPECT_EQ(header.size(), 8u);
    {
        std::lock_guard lock(mutex);
        headerRead = true;
    }
    cv.notify_all();
    const std::string body = client.ReadAll();
    // The header's announced length matches the body that followed.
    EXPECT_EQ(ReadLe(header, 0, 4), body.size());
    EXPECT_TRUE(Parse(header + body).ok);

    // Byte by byte: every byte its own write, the gap noted between each two.
    std::vector<std::chrono::milliseconds> gaps;
    // This replaces the blocking hook: gaps are only collected now.
    ped.SetPauseHook([&](std::chrono::milliseconds gap, int) {
        gaps.push_back(gap);
        return true;
    });
    PedAnswerScript bytes;
    bytes.pieces = PedAnswerScript::Pieces::kByteByByte;
    bytes.pieceGap = 1ms;
    ped.SetScript(PedOperation::kState, bytes);
    const std::string state = Exchange(5189, Message(0x1C00));
    // The state answer is an 8-byte header plus one element of 8 + 1 bytes, 17 bytes in all. Sent
    // byte by byte, that gives 16 gaps of 1 ms.
    EXPECT_EQ(state.size(), 17u);
    EXPECT_EQ(gaps, std::vector<std::chrono::milliseconds>(16, 1ms));
}

// Before any transaction, the answer is the bare header with length 0.
TEST_F(PedSim, TheLastTransactionBeforeAnyHasAnEmptyBody) {
    Start(false);
    const std::string answer = Exchange(5188, Message(0x0500));
    EXPECT_EQ(answer, Header(0, 512, 0x0501));
}

// Setting 2/14 to "1" answers the first sale as declined. Only the two authorised sales enter the
// batch, so the settlement totals 2 × 1250 = 2500 in two records.
TEST_F(PedSim, OnlyAuthorisedTransactionsAreSettled) {
    Start(false);
    PedAnswerScript declined;
    declined.values[T(2, 14)] = "1";
    ped.SetScript(PedOperation::kTransaction, declined);
    Sale();
    ped.ClearScripts();
    Sale();
    Sale();
    EXPECT_EQ(ped.BatchSize(), 2u);
    const Answer settlement = Parse(Exchange(5191, Message(0x0800, El(T(2, 0), "42"))));
    EXPECT_EQ(*settlement.Value(T(2, 60)), "000000002500");
    EXPECT_EQ(ParseArray(*settlement.Value(T(2, 80))).records.size(), 2u);
    // The first settlement emptied the batch, so the next announces 0 records.
    const Answer again = Parse(Exchange(5191, Message(0x0800, El(T(2, 0), "43"))));
    EXPECT_EQ(ParseArray(*again.Value(T(2, 80))).count, 0u);
}

// Stop while a sale is held at PIN entry: the held connection ends with no answer, and afterwards
// no port accepts a connection.
TEST_F(PedSim, StopEndsAHeldTransactionAndASilentConnection) {
    Start(false);
    ped.HoldAt(PedState::kPinEntry);
    Client held(m_address, 5188);
    held.Send(Message(0x0200, SaleBody()));
    ASSERT_TRUE(ped.WaitForState(PedState::kPinEntry, std::chrono::milliseconds(kGuardMs)));
    ped.Stop();
    EXPECT_EQ(held.ReadAll(), "");
    EXPECT_FALSE(Client(m_address, 5189).Connected());
}

}  // namespace
