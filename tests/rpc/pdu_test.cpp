// PDU decoding and encoding, byte for byte.
#include <gtest/gtest.h>

#include <vector>

#include "platform/rpc/pdu.h"
#include "support/wire.h"

namespace {

using namespace dl::rpc;
using rpctest::Bytes;

// Byte 4 chooses the integer byte order, 0x10 for little-endian and 0x00 for big-endian. Fragment
// length, auth length and call ID at 8, 10 and 12 must decode the same either way.
TEST(RpcPduHeader, IntegersFollowTheDeclaredByteOrder) {
    const Bytes le = {5, 0, 11, 3, 0x10, 0, 0, 0, 0x48, 0x00, 0x04, 0x00, 0x78, 0x56, 0x34, 0x12};
    const Bytes be = {5, 0, 0, 3, 0x00, 0, 0, 0, 0x00, 0x48, 0x00, 0x04, 0x12, 0x34, 0x56, 0x78};
    for (const auto& bytes : {le, be}) {
        const auto h = pdu::DecodeHeader(bytes);
        ASSERT_TRUE(h);
        EXPECT_EQ(h->fragLength, 0x48);
        EXPECT_EQ(h->authLength, 4);
        EXPECT_EQ(h->callId, 0x12345678u);
        EXPECT_EQ(h->flags, 3);
    }
    EXPECT_TRUE(pdu::DecodeHeader(le)->NativeRepresentation());
    EXPECT_FALSE(pdu::DecodeHeader(be)->NativeRepresentation());
    // An unusual character or float representation still decodes, but the header is then not
    // native.
    Bytes ebcdic = le;
    ebcdic[4] = 0x11;
    EXPECT_FALSE(pdu::DecodeHeader(ebcdic)->NativeRepresentation());
    Bytes vax = le;
    vax[5] = 1;
    EXPECT_FALSE(pdu::DecodeHeader(vax)->NativeRepresentation());
    // The header needs 16 bytes, so 15 are refused.
    EXPECT_FALSE(pdu::DecodeHeader(Bytes(le.begin(), le.begin() + 15)));
}

TEST(RpcPduBind, ContextsAndTheirLimits) {
    using rpctest::BindBody;
    using rpctest::ContextOffer;
    const ContextOffer two{7,
                           std::string(rpctest::kNdr64),
                           3,
                           1,
                           {rpctest::SyntaxWire(rpctest::kNdr, 2, 0), rpctest::SyntaxWire(rpctest::kNdr64, 1, 0)}};
    // The body holds maxXmitFrag, maxRecvFrag and association group 99, then the two contexts.
    const Bytes good = BindBody({rpctest::NdrContext(0, "906b0ce0-c70b-1067-b317-00dd010662da"), two}, 4280, 5840, 99);
    const auto bind = pdu::DecodeBind(good);
    ASSERT_TRUE(bind);
    EXPECT_EQ(bind->maxXmitFrag, 4280);
    EXPECT_EQ(bind->maxRecvFrag, 5840);
    EXPECT_EQ(bind->assocGroup, 99u);
    ASSERT_EQ(bind->contexts.size(), 2u);
    EXPECT_EQ(bind->contexts[0].abstractSyntax.uuid.ToString(), "906b0ce0-c70b-1067-b317-00dd010662da");
    EXPECT_EQ(bind->contexts[0].transferSyntaxes.front(), NdrSyntax());
    EXPECT_EQ(bind->contexts[1].id, 7);
    EXPECT_EQ(bind->contexts[1].abstractSyntax.major, 3);
    EXPECT_EQ(bind->contexts[1].abstractSyntax.minor, 1);
    EXPECT_EQ(bind->contexts[1].transferSyntaxes.at(1), Ndr64Syntax());

    struct Case {
        const char* name;
        Bytes body;
    };
    Bytes countLies = good;
    // Byte 8 holds the context count, after 2 + 2 + 4 bytes of fragment sizes and group.
    countLies[8] = 3;  // three contexts announced, two present
    Bytes noTransfers = BindBody({rpctest::NdrContext(0, rpctest::kNdr)});
    // Contexts start at 12, after the count and 3 pad bytes. Offset 2 in a context is its
    // transfer-syntax count, so setting it to 0 leaves the context without syntaxes.
    noTransfers[12 + 2] = 0;
    const std::vector<Case> bad = {
        {"empty", {}},
        {"fixed part cut", Bytes(good.begin(), good.begin() + 10)},
        {"context cut", Bytes(good.begin(), good.end() - 1)},
        {"more contexts announced than sent", countLies},
        {"a context without transfer syntaxes", noTransfers},
    };
    for (const auto& c : bad) EXPECT_FALSE(pdu::DecodeBind(c.body)) << c.name;
}

TEST(RpcPduRequest, HeaderObjectUuidAndSizeChecks) {
    const Bytes stub = {1, 2, 3};
    const Bytes plain = rpctest::Request(9, 2, 17, stub);
    auto h = pdu::DecodeHeader(plain);
    // The stub starts at 24: a 16-byte header plus 8 bytes of alloc hint, context ID and opnum.
    // The alloc hint equals the 3-byte stub.
    auto r = pdu::DecodeRequest(plain, *h);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->contextId, 2);
    EXPECT_EQ(r->opnum, 17);
    EXPECT_EQ(r->allocHint, 3u);
    EXPECT_FALSE(r->object);
    EXPECT_EQ(r->stubOffset, 24u);

    const Bytes object = rpctest::UuidWire("11223344-5566-7788-99aa-bbccddeeff00");
    const Bytes withObject = rpctest::Request(9, 2, 17, stub, 0x03, &object);
    h = pdu::DecodeHeader(withObject);
    r = pdu::DecodeRequest(withObject, *h);
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->object);
    EXPECT_EQ(r->object->ToString(), "11223344-5566-7788-99aa-bbccddeeff00");
    // The object UUID adds 16 bytes, moving the stub to 40.
    EXPECT_EQ(r->stubOffset, 40u);

    // Flags 0x83 include 0x80, which announces an object UUID, but only 10 of its 16 bytes follow
    // the 8-byte request header.
    Bytes objectCut = rpctest::Pdu(0, 0x83, 9, Bytes(8 + 10, 0));  // flag set, 10 of 16 UUID bytes
    h = pdu::DecodeHeader(objectCut);
    EXPECT_FALSE(pdu::DecodeRequest(objectCut, *h));
    // Six body bytes cannot hold the 8-byte request header.
    const Bytes tooShort = rpctest::Pdu(0, 0x03, 9, Bytes(6, 0));
    h = pdu::DecodeHeader(tooShort);
    EXPECT_FALSE(pdu::DecodeRequest(tooShort, *h));
}

TEST(RpcPduAuth, TrailerSitsBeforeTheTokenAndInsideThePdu) {
    rpctest::AuthOffer auth;
    auth.type = 10;
    auth.level = 6;
    auth.padLength = 4;
    auth.contextId = 0x01020304;
    auth.token = Bytes(16, 0xAA);
    // The 8-byte stub ends the body at 32. The 8-byte trailer (type, level, pad length, reserved,
    // context ID) follows at 32, and the 16-byte token at 40.
    const Bytes pduBytes = rpctest::Request(1, 0, 0, Bytes(8, 0), 0x03, nullptr, &auth);
    const auto h = pdu::DecodeHeader(pduBytes);
    // The third argument is where the body begins. Given 33, the body would start past the trailer
    // at 32, so the PDU is refused.
    const auto part = pdu::LocateAuth(pduBytes, *h, 24);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->trailerOffset, 32u);
    EXPECT_EQ(part->tokenOffset, 40u);
    EXPECT_EQ(part->tokenLength, 16u);
    EXPECT_EQ(part->trailer.type, 10);
    EXPECT_EQ(part->trailer.level, 6);
    EXPECT_EQ(part->trailer.padLength, 4);
    EXPECT_EQ(part->trailer.contextId, 0x01020304u);

    EXPECT_FALSE(pdu::LocateAuth(pduBytes, *h, 33));  // trailer before the body's end
    pdu::Header lying = *h;
    // An auth length of 60 cannot fit in the PDU, and 0 leaves no token, so both are refused.
    lying.authLength = 60;
    EXPECT_FALSE(pdu::LocateAuth(pduBytes, lying, 24));
    lying.authLength = 0;
    EXPECT_FALSE(pdu::LocateAuth(pduBytes, lying, 24));
    lying = *h;
    lying.fragLength = static_cast<std::uint16_t>(pduBytes.size() + 1);  // buffer and header disagree
    EXPECT_FALSE(pdu::LocateAuth(pduBytes, lying, 24));
}

TEST(RpcPduEncode, BindAckAlterContextRespNakAndFault) {
    pdu::BindAck ack;
    ack.callId = 2;
    ack.maxXmitFrag = 4280;
    ack.maxRecvFrag = 4280;
    ack.assocGroup = 0x1234;
    ack.secondaryAddress = "6789";
    ack.results = {{pdu::kAcceptance, 0, NdrSyntax()},
                   {pdu::kProviderRejection, pdu::kTransferSyntaxesNotSupported, {}},
                   {pdu::kNegotiateAck, 0, {}}};
    // 4280 is 0x10B8. The secondary address takes 24 + 2 + 5 = 31 bytes, so one pad byte reaches
    // 32. After that come the result count 3 and 3 pad bytes.
    Bytes expected = {5,    0,    12,   3,    0x10, 0,    0, 0, 0, 0, 0, 0, 2, 0, 0, 0,  // header, length patched below
                      0xB8, 0x10, 0xB8, 0x10, 0x34, 0x12, 0, 0,                          // frags, group
                      5,    0,    '6',  '7',  '8',  '9',  0, 0,                          // address, NUL, pad to 32
                      3,    0,    0,    0};
    const Bytes ndr = rpctest::SyntaxWire(rpctest::kNdr, 2, 0);
    // Each result is a 2-byte result, a 2-byte reason and a 20-byte syntax of UUID and version,
    // for 24 bytes in all. Rejected results carry a zeroed syntax.
    expected.insert(expected.end(), {0, 0, 0, 0});
    expected.insert(expected.end(), ndr.begin(), ndr.end());
    expected.insert(expected.end(), {2, 0, 2, 0});
    expected.insert(expected.end(), 20, 0);
    expected.insert(expected.end(), {3, 0, 0, 0});
    expected.insert(expected.end(), 20, 0);
    // 32 + 4 + 3 × 24 = 108, so the one low byte of the fragment length holds it.
    expected[8] = static_cast<std::uint8_t>(expected.size());
    EXPECT_EQ(pdu::Encode(ack), expected);

    ack.type = pdu::kAlterContextResp;
    ack.secondaryAddress.clear();
    ack.results.resize(1);
    ack.auth = pdu::AuthTrailer{10, 5, 0, 7};
    ack.token = {0xEE, 0xFF};
    const Bytes alter = pdu::Encode(ack);
    // An empty secondary address is its 2-byte zero length plus 2 pad bytes. After that come the
    // count word, one 24-byte result, the 8-byte trailer and the 2-byte token.
    ASSERT_EQ(alter.size(), 24u + 4 /* length 0, pad */ + 4 + 24 + 8 + 2);
    EXPECT_EQ(alter[2], 15);
    EXPECT_EQ(rpctest::Get16(alter, 8), alter.size());
    EXPECT_EQ(rpctest::Get16(alter, 10), 2);
    EXPECT_EQ(rpctest::Get16(alter, 24), 0);
    EXPECT_EQ(alter[28], 1);
    // The trailer's pad length and reserved byte are zero, and the context ID is 4 bytes
    // little-endian.
    EXPECT_EQ(Bytes(alter.end() - 10, alter.end()), (Bytes{10, 5, 0, 0, 7, 0, 0, 0, 0xEE, 0xFF}));

    // The 21 bytes are a 16-byte header, a 2-byte reason, a count of one protocol version, and
    // that version.
    EXPECT_EQ(pdu::EncodeBindNak(3, pdu::kNakAuthenticationTypeNotRecognized),
              (Bytes{5, 0, 13, 3, 0x10, 0, 0, 0, 21, 0, 0, 0, 3, 0, 0, 0, 8, 0, 1, 5, 0}));
    // Passing true gives flags 0x23 instead of 0x03, as the next check shows. The body holds alloc
    // hint 0, context 1, cancel count, reserved, the little-endian status and 4 reserved bytes.
    EXPECT_EQ(pdu::EncodeFault(4, 1, 0x1C010002, true),
              (Bytes{5, 0, 3, 0x23, 0x10, 0, 0, 0, 32,   0,    0,    0,    4, 0, 0, 0,  //
                     0, 0, 0, 0,    1,    0, 0, 0, 0x02, 0x00, 0x01, 0x1C, 0, 0, 0, 0}));
    EXPECT_EQ(pdu::EncodeFault(4, 0, 5, false)[3], 0x03);
}

TEST(RpcPduEncode, ResponseFragmentsWithAndWithoutVerifier) {
    struct Case {
        std::size_t stub;
        bool auth;
        std::size_t pad;
    };
    for (const Case c :
         {Case{0, false, 0}, Case{5, false, 0}, Case{5, true, 11}, Case{16, true, 0}, Case{17, true, 15}}) {
        Bytes out = {0xAB};  // something before: the fragment is appended
        const Bytes stub(c.stub, 0x42);
        const pdu::AuthTrailer trailer{10, 5, 0, 9};
        // The arguments are call ID 77, context 3, flags 0x02, alloc hint 1000 and a 16-byte
        // token. The returned offsets are relative to the fragment start, not to `out`.
        const auto layout = pdu::AppendResponse(out, 77, 3, 0x02, 1000, stub, c.auth ? &trailer : nullptr, 16);
        const Bytes frag(out.begin() + 1, out.end());
        EXPECT_EQ(layout.start, 1u);
        EXPECT_EQ(layout.length, frag.size());
        EXPECT_EQ(rpctest::Get16(frag, 8), frag.size());
        EXPECT_EQ(frag[2], 2);
        EXPECT_EQ(frag[3], 0x02);
        EXPECT_EQ(rpctest::Get32(frag, 12), 77u);
        EXPECT_EQ(rpctest::Get32(frag, 16), 1000u);
        EXPECT_EQ(rpctest::Get16(frag, 20), 3);
        EXPECT_EQ(layout.bodyOffset, 24u);
        EXPECT_EQ(layout.bodyLength, c.stub + c.pad);
        if (c.auth) {
            EXPECT_EQ(rpctest::Get16(frag, 10), 16);
            // For a 5-byte stub, the trailer sits at 24 + 16 = 40, the token at 48, and the
            // fragment is 64 bytes long.
            EXPECT_EQ(layout.tokenOffset, 24 + c.stub + c.pad + 8);
            // Byte 2 of the trailer records the pad, so the receiver can strip it from the stub.
            EXPECT_EQ(frag[24 + c.stub + c.pad + 2], c.pad);  // auth_pad_length
            EXPECT_EQ((24 + c.stub + c.pad) % 4, 0u);
            EXPECT_EQ(frag.size(), layout.tokenOffset + 16);
        } else {
            EXPECT_EQ(frag.size(), 24 + c.stub);
        }
    }
}

}  // namespace
