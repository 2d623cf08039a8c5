// The PED message codec, the answer templates and the request of a transaction: message types, the
// tag table, value formats, requests byte for byte, answers into the three records at their
// offsets, record arrays at their edges, and every status of the codec.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "brisko.h"
#include "cardterm/elavon_tag_table.h"
#include "cardterm/ped_codec.h"
#include "cardterm/ped_operations.h"
#include "cardterm/ped_templates.h"
#include "tests/cardterm/ped_message_bytes.h"

namespace {

using namespace pedbytes;

const std::uint8_t* U(const Wire& b) { return reinterpret_cast<const std::uint8_t*>(b.data()); }
Wire S(const std::vector<std::uint8_t>& v) { return Wire(v.begin(), v.end()); }

// Every field of the records where the PED's interface puts it.
// clang-format off
static_assert(offsetof(ElavonTextNumbersRecord, szTag9_22) == 0);
// Each text field is one byte wider than its tag's longest value. 9/22 spans 0 to 11, so it holds
// up to 10 characters and a NUL. 9/23 spans 11 to 23, so it holds 11 digits. The record ends at
// 35, which is the stride the decoded slots are read at below.
static_assert(offsetof(ElavonTextNumbersRecord, szTag9_23) == 11);
static_assert(offsetof(ElavonTextNumbersRecord, szTag9_24) == 23);
// The pair record gives 9/26 11 bytes (at most 10 characters) and 9/27 45 bytes (at most 44). Both
// leave room for a NUL, as the tag-table rows checked below state.
static_assert(offsetof(ElavonTextPairRecord, szTag9_26) == 0);
static_assert(offsetof(ElavonTextPairRecord, szTag9_27) == 11);
// Each settlement entry is 168 bytes, ending with the one-byte nTag2_45 at 167. That stride puts
// entry 950 at 370 + 949 × 168 = 159802 in the settlement record.
static_assert(offsetof(ElavonSettlementEntry, szDateTime) == 0);
// szDateTime holds the 12 characters of a 2/16 value such as "261214120000" plus a NUL, hence 13
// bytes before szTag2_10.
static_assert(offsetof(ElavonSettlementEntry, szTag2_10) == 13);
static_assert(offsetof(ElavonSettlementEntry, szTag2_83) == 20);
static_assert(offsetof(ElavonSettlementEntry, szTransactionType) == 29);
static_assert(offsetof(ElavonSettlementEntry, szTag2_81) == 32);
static_assert(offsetof(ElavonSettlementEntry, szAuthorisationCode) == 35);
static_assert(offsetof(ElavonSettlementEntry, szTag2_82) == 42);
// Integer fields such as nTag2_84 take a single byte and no NUL, which is why szCardScheme starts
// right after it at 45.
static_assert(offsetof(ElavonSettlementEntry, nTag2_84) == 44);
static_assert(offsetof(ElavonSettlementEntry, szCardScheme) == 45);
// szTag2_77 receives the "PL" of each settlement entry, read at 370 + 70 for the first one.
static_assert(offsetof(ElavonSettlementEntry, szTag2_77) == 70);
static_assert(offsetof(ElavonSettlementEntry, szTag2_98) == 73);
static_assert(offsetof(ElavonSettlementEntry, szPosEntryMode) == 93);
static_assert(offsetof(ElavonSettlementEntry, szCurrencyCode) == 95);
// szAmount spans 99 to 112; the settlement test reads each entry's 2/27 value "1250" here.
static_assert(offsetof(ElavonSettlementEntry, szAmount) == 99);
static_assert(offsetof(ElavonSettlementEntry, szSecondAmount) == 112);
static_assert(offsetof(ElavonSettlementEntry, nTag2_42) == 125);
static_assert(offsetof(ElavonSettlementEntry, szTag3_5) == 126);
static_assert(offsetof(ElavonSettlementEntry, nTag2_85) == 130);
static_assert(offsetof(ElavonSettlementEntry, szTag2_43) == 131);
static_assert(offsetof(ElavonSettlementEntry, nTag2_87) == 144);
static_assert(offsetof(ElavonSettlementEntry, szTag2_86) == 145);
static_assert(offsetof(ElavonSettlementEntry, szTag2_44) == 158);
static_assert(offsetof(ElavonSettlementEntry, nTag2_45) == 167);
// The result record opens with 3 bytes for the two-digit request identifier and its NUL, then the
// status, so a decoded "07" lands at byte 0 and the status at byte 3.
static_assert(offsetof(ElavonTransactionResult, szRequestId) == 0);
static_assert(offsetof(ElavonTransactionResult, szTransactionStatus) == 3);
static_assert(offsetof(ElavonTransactionResult, szPosEntryMode) == 6);
// The merchant field is 17 bytes: the 16 digits decoded from 1/2 and a NUL.
static_assert(offsetof(ElavonTransactionResult, szMerchantId) == 8);
static_assert(offsetof(ElavonTransactionResult, szDateTime) == 25);
// szCardScheme spans 38 to 63, 25 bytes, which gives 2/17 at most 24 characters; a 25-character
// 2/17 is a length error below.
static_assert(offsetof(ElavonTransactionResult, szCardScheme) == 38);
static_assert(offsetof(ElavonTransactionResult, szCardNumber) == 63);
static_assert(offsetof(ElavonTransactionResult, szCardStartDate) == 83);
static_assert(offsetof(ElavonTransactionResult, szCardExpiryDate) == 88);
static_assert(offsetof(ElavonTransactionResult, szAuthorisationCode) == 93);
static_assert(offsetof(ElavonTransactionResult, szResponseCode) == 100);
static_assert(offsetof(ElavonTransactionResult, szTag1_3) == 102);
static_assert(offsetof(ElavonTransactionResult, szTag1_4) == 127);
static_assert(offsetof(ElavonTransactionResult, szTag1_5) == 152);
static_assert(offsetof(ElavonTransactionResult, szTag1_6) == 177);
static_assert(offsetof(ElavonTransactionResult, szTag1_7) == 202);
static_assert(offsetof(ElavonTransactionResult, szCurrencyCode) == 227);
// nTag2_24 is a single byte at 231, so a decoded 200 is read back as the byte itself.
static_assert(offsetof(ElavonTransactionResult, nTag2_24) == 231);
static_assert(offsetof(ElavonTransactionResult, szTag2_25) == 232);
static_assert(offsetof(ElavonTransactionResult, nTag2_26) == 236);
static_assert(offsetof(ElavonTransactionResult, szAmount) == 237);
static_assert(offsetof(ElavonTransactionResult, szSecondAmount) == 250);
static_assert(offsetof(ElavonTransactionResult, szTag2_29) == 263);
static_assert(offsetof(ElavonTransactionResult, szTag2_30) == 270);
static_assert(offsetof(ElavonTransactionResult, szTag2_31) == 277);
// abTag2_32 holds raw bytes, yet it still takes the longest value plus one: 16 + 1 makes the 17
// bytes from 310 to 327.
static_assert(offsetof(ElavonTransactionResult, abTag2_32) == 310);
static_assert(offsetof(ElavonTransactionResult, szTag2_33) == 327);
static_assert(offsetof(ElavonTransactionResult, szTag1_8) == 344);
static_assert(offsetof(ElavonTransactionResult, szTag2_34) == 361);
static_assert(offsetof(ElavonTransactionResult, szTag2_35) == 364);
static_assert(offsetof(ElavonTransactionResult, szTag2_36) == 381);
static_assert(offsetof(ElavonTransactionResult, szTag2_10) == 394);
static_assert(offsetof(ElavonTransactionResult, szTag2_37) == 401);
static_assert(offsetof(ElavonTransactionResult, szTag1_9) == 405);
static_assert(offsetof(ElavonTransactionResult, szTag2_38) == 422);
static_assert(offsetof(ElavonTransactionResult, szTag2_39) == 462);
static_assert(offsetof(ElavonTransactionResult, szTag2_40) == 502);
static_assert(offsetof(ElavonTransactionResult, szTag2_41) == 542);
// nTag2_42 is one of the four one-byte mandatory values; the mandatory answer sets it to 1.
static_assert(offsetof(ElavonTransactionResult, nTag2_42) == 582);
static_assert(offsetof(ElavonTransactionResult, szTag2_43) == 583);
static_assert(offsetof(ElavonTransactionResult, szTag2_44) == 596);
static_assert(offsetof(ElavonTransactionResult, nTag2_45) == 605);
static_assert(offsetof(ElavonTransactionResult, szTag1_10) == 606);
static_assert(offsetof(ElavonTransactionResult, szTag1_11) == 611);
static_assert(offsetof(ElavonTransactionResult, szTag1_12) == 615);
static_assert(offsetof(ElavonTransactionResult, nTag1_13) == 619);
static_assert(offsetof(ElavonTransactionResult, szTag2_46) == 620);
static_assert(offsetof(ElavonTransactionResult, szTag2_47) == 624);
static_assert(offsetof(ElavonTransactionResult, szTag2_11) == 627);
static_assert(offsetof(ElavonTransactionResult, szTag2_90) == 632);
static_assert(offsetof(ElavonTransactionResult, szTag2_48) == 635);
static_assert(offsetof(ElavonTransactionResult, szTag2_49) == 662);
static_assert(offsetof(ElavonTransactionResult, szTag2_53) == 675);
static_assert(offsetof(ElavonTransactionResult, szTag2_13) == 684);
static_assert(offsetof(ElavonTransactionResult, szTag2_52) == 693);
static_assert(offsetof(ElavonTransactionResult, nTag2_50) == 710);
static_assert(offsetof(ElavonTransactionResult, nTag2_51) == 711);
static_assert(offsetof(ElavonTransactionResult, szTag2_92) == 712);
static_assert(offsetof(ElavonTransactionResult, szTag2_93) == 773);
static_assert(offsetof(ElavonTransactionResult, szTag2_82) == 786);
static_assert(offsetof(ElavonTransactionResult, szTag2_97) == 788);
static_assert(offsetof(ElavonTransactionResult, szTag2_99) == 801);
// nTag2_100 at 808 is the last of the one-byte mandatory values, set to 4 by the mandatory answer.
static_assert(offsetof(ElavonTransactionResult, nTag2_100) == 808);
static_assert(offsetof(ElavonTransactionResult, szTag9_45) == 809);
static_assert(offsetof(ElavonTransactionResult, szTag9_6) == 811);
static_assert(offsetof(ElavonTransactionResult, szTag9_7) == 822);
static_assert(offsetof(ElavonTransactionResult, szTag9_14) == 829);
// szTag1_71 is 71 bytes wide (841 to 912), equal to the tag's maximum rather than one more. A
// decoded 1/71 value may therefore have at most 70 characters.
static_assert(offsetof(ElavonTransactionResult, szTag1_71) == 841);
static_assert(offsetof(ElavonTransactionResult, szTag9_15) == 912);
static_assert(offsetof(ElavonTransactionResult, szTag1_72) == 963);
static_assert(offsetof(ElavonTransactionResult, szTag9_16) == 985);
// szTag9_46 is two bytes: one character and its NUL, read back as "1" at 992.
static_assert(offsetof(ElavonTransactionResult, szTag9_46) == 992);
// The count is one byte, and 99 numbers records of 35 bytes follow it: 995 + 99 × 35 = 4460, where
// the pairs count sits.
static_assert(offsetof(ElavonTransactionResult, nTextNumbersCount) == 994);
static_assert(offsetof(ElavonTransactionResult, aTextNumbers) == 995);
static_assert(offsetof(ElavonTransactionResult, nTextPairsCount) == 4460);
// The pairs array starts right after its one-byte count, so the first 9/27 value is read at 4461 +
// 11.
static_assert(offsetof(ElavonTransactionResult, aTextPairs) == 4461);
// The last-transaction record carries the same tail as the transaction result, 139 bytes later:
// aTextNumbers at 1134 instead of 995, and aTextPairs at 4600 instead of 4461.
static_assert(offsetof(ElavonLastTransaction, szRequestId) == 0);
static_assert(offsetof(ElavonLastTransaction, szAmount1) == 3);
static_assert(offsetof(ElavonLastTransaction, szAmount2) == 16);
static_assert(offsetof(ElavonLastTransaction, szAmount3) == 29);
static_assert(offsetof(ElavonLastTransaction, szAmount4) == 42);
static_assert(offsetof(ElavonLastTransaction, szLabel1) == 55);
static_assert(offsetof(ElavonLastTransaction, szLabel2) == 75);
static_assert(offsetof(ElavonLastTransaction, szLabel3) == 95);
static_assert(offsetof(ElavonLastTransaction, szLabel4) == 115);
static_assert(offsetof(ElavonLastTransaction, szTransactionType) == 135);
static_assert(offsetof(ElavonLastTransaction, szCommercialCode) == 138);
static_assert(offsetof(ElavonLastTransaction, nTag2_91) == 141);
static_assert(offsetof(ElavonLastTransaction, szTransactionStatus) == 142);
static_assert(offsetof(ElavonLastTransaction, szPosEntryMode) == 145);
static_assert(offsetof(ElavonLastTransaction, szMerchantId) == 147);
static_assert(offsetof(ElavonLastTransaction, szDateTime) == 164);
static_assert(offsetof(ElavonLastTransaction, szCurrencyCode) == 177);
static_assert(offsetof(ElavonLastTransaction, szCardScheme) == 181);
static_assert(offsetof(ElavonLastTransaction, szCardNumber) == 206);
static_assert(offsetof(ElavonLastTransaction, szCardStartDate) == 226);
static_assert(offsetof(ElavonLastTransaction, szCardExpiryDate) == 231);
static_assert(offsetof(ElavonLastTransaction, szAuthorisationCode) == 236);
static_assert(offsetof(ElavonLastTransaction, szResponseCode) == 243);
static_assert(offsetof(ElavonLastTransaction, szTag1_3) == 245);
static_assert(offsetof(ElavonLastTransaction, szTag1_4) == 270);
static_assert(offsetof(ElavonLastTransaction, szTag1_5) == 295);
static_assert(offsetof(ElavonLastTransaction, szTag1_6) == 320);
static_assert(offsetof(ElavonLastTransaction, szTag1_7) == 345);
static_assert(offsetof(ElavonLastTransaction, szAmount) == 370);
static_assert(offsetof(ElavonLastTransaction, szSecondAmount) == 383);
static_assert(offsetof(ElavonLastTransaction, szTag2_25) == 396);
static_assert(offsetof(ElavonLastTransaction, nTag2_26) == 400);
static_assert(offsetof(ElavonLastTransaction, szTag2_29) == 401);
static_assert(offsetof(ElavonLastTransaction, szTag2_30) == 408);
static_assert(offsetof(ElavonLastTransaction, szTag2_31) == 415);
static_assert(offsetof(ElavonLastTransaction, abTag2_32) == 448);
static_assert(offsetof(ElavonLastTransaction, szTag2_33) == 465);
static_assert(offsetof(ElavonLastTransaction, szTag1_8) == 482);
// nTag2_24 sits after szTag1_8 here, not beside the currency code as in the transaction result.
// The same tag therefore lands at 499 in this record and at 231 in the other.
static_assert(offsetof(ElavonLastTransaction, nTag2_24) == 499);
static_assert(offsetof(ElavonLastTransaction, szTag2_34) == 500);
static_assert(offsetof(ElavonLastTransaction, szTag2_35) == 503);
static_assert(offsetof(ElavonLastTransaction, szTag2_36) == 520);
static_assert(offsetof(ElavonLastTransaction, szTag2_10) == 533);
static_assert(offsetof(ElavonLastTransaction, szTag2_37) == 540);
static_assert(offsetof(ElavonLastTransaction, szTag1_9) == 544);
static_assert(offsetof(ElavonLastTransaction, szTag2_38) == 561);
static_assert(offsetof(ElavonLastTransaction, szTag2_39) == 601);
static_assert(offsetof(ElavonLastTransaction, szTag2_40) == 641);
static_assert(offsetof(ElavonLastTransaction, szTag2_41) == 681);
static_assert(offsetof(ElavonLastTransaction, szTag2_43) == 721);
static_assert(offsetof(ElavonLastTransaction, nTag2_42) == 734);
static_assert(offsetof(ElavonLastTransaction, szTag2_44) == 735);
static_assert(offsetof(ElavonLastTransaction, nTag2_45) == 744);
static_assert(offsetof(ElavonLastTransaction, szTag1_10) == 745);
static_assert(offsetof(ElavonLastTransaction, szTag1_11) == 750);
static_assert(offsetof(ElavonLastTransaction, szTag1_12) == 754);
static_assert(offsetof(ElavonLastTransaction, nTag1_13) == 758);
static_assert(offsetof(ElavonLastTransaction, szTag2_46) == 759);
static_assert(offsetof(ElavonLastTransaction, szTag2_47) == 763);
static_assert(offsetof(ElavonLastTransaction, szTag2_11) == 766);
static_assert(offsetof(ElavonLastTransaction, szTag2_90) == 771);
static_assert(offsetof(ElavonLastTransaction, szTag2_48) == 774);
static_assert(offsetof(ElavonLastTransaction, szTag2_49) == 801);
static_assert(offsetof(ElavonLastTransaction, szTag2_53) == 814);
static_assert(offsetof(ElavonLastTransaction, szTag2_13) == 823);
static_assert(offsetof(ElavonLastTransaction, szTag2_52) == 832);
static_assert(offsetof(ElavonLastTransaction, nTag2_50) == 849);
static_assert(offsetof(ElavonLastTransaction, nTag2_51) == 850);
static_assert(offsetof(ElavonLastTransaction, szTag2_92) == 851);
static_assert(offsetof(ElavonLastTransaction, szTag2_93) == 912);
static_assert(offsetof(ElavonLastTransaction, szTag2_82) == 925);
static_assert(offsetof(ElavonLastTransaction, szTag2_97) == 927);
static_assert(offsetof(ElavonLastTransaction, szTag2_99) == 940);
static_assert(offsetof(ElavonLastTransaction, nTag2_100) == 947);
static_assert(offsetof(ElavonLastTransaction, szTag9_45) == 948);
static_assert(offsetof(ElavonLastTransaction, szTag9_6) == 950);
static_assert(offsetof(ElavonLastTransaction, szTag9_7) == 961);
static_assert(offsetof(ElavonLastTransaction, szTag9_14) == 968);
static_assert(offsetof(ElavonLastTransaction, szTag1_71) == 980);
static_assert(offsetof(ElavonLastTransaction, szTag9_15) == 1051);
static_assert(offsetof(ElavonLastTransaction, szTag1_72) == 1102);
static_assert(offsetof(ElavonLastTransaction, szTag9_16) == 1124);
static_assert(offsetof(ElavonLastTransaction, szTag9_46) == 1131);
static_assert(offsetof(ElavonLastTransaction, nTextNumbersCount) == 1133);
static_assert(offsetof(ElavonLastTransaction, aTextNumbers) == 1134);
static_assert(offsetof(ElavonLastTransaction, nTextPairsCount) == 4599);
static_assert(offsetof(ElavonLastTransaction, aTextPairs) == 4600);
// The settlement header fills bytes 0 to 370. A one-byte bReserved at 367 and a two-byte
// nEntryCount at 368 keep the entry array at 370.
static_assert(offsetof(ElavonSettlementResult, szRequestId) == 0);
static_assert(offsetof(ElavonSettlementResult, szTag2_59) == 3);
static_assert(offsetof(ElavonSettlementResult, szTag2_60) == 5);
static_assert(offsetof(ElavonSettlementResult, szTag2_61) == 18);
static_assert(offsetof(ElavonSettlementResult, szTag1_55) == 35);
static_assert(offsetof(ElavonSettlementResult, szTag1_3) == 52);
static_assert(offsetof(ElavonSettlementResult, szTag1_4) == 77);
static_assert(offsetof(ElavonSettlementResult, szTag1_5) == 102);
static_assert(offsetof(ElavonSettlementResult, szTag1_6) == 127);
static_assert(offsetof(ElavonSettlementResult, szTag1_7) == 152);
static_assert(offsetof(ElavonSettlementResult, szMerchantId) == 177);
static_assert(offsetof(ElavonSettlementResult, szTag1_8) == 194);
static_assert(offsetof(ElavonSettlementResult, szTag1_11) == 211);
static_assert(offsetof(ElavonSettlementResult, szTag1_12) == 215);
static_assert(offsetof(ElavonSettlementResult, nTag1_13) == 219);
static_assert(offsetof(ElavonSettlementResult, szTag2_37) == 220);
static_assert(offsetof(ElavonSettlementResult, szTag1_9) == 224);
static_assert(offsetof(ElavonSettlementResult, szTag2_62) == 241);
static_assert(offsetof(ElavonSettlementResult, szTag2_63) == 250);
static_assert(offsetof(ElavonSettlementResult, szTag2_64) == 263);
static_assert(offsetof(ElavonSettlementResult, szTag2_65) == 272);
static_assert(offsetof(ElavonSettlementResult, szTag2_66) == 285);
static_assert(offsetof(ElavonSettlementResult, szTag2_67) == 294);
static_assert(offsetof(ElavonSettlementResult, szTag2_68) == 307);
static_assert(offsetof(ElavonSettlementResult, szTag2_69) == 316);
static_assert(offsetof(ElavonSettlementResult, szTag2_70) == 329);
static_assert(offsetof(ElavonSettlementResult, szTag2_71) == 338);
static_assert(offsetof(ElavonSettlementResult, nTag1_56) == 351);
static_assert(offsetof(ElavonSettlementResult, szTag2_72) == 352);
static_assert(offsetof(ElavonSettlementResult, nTag1_57) == 365);
static_assert(offsetof(ElavonSettlementResult, nTag2_88) == 366);
static_assert(offsetof(ElavonSettlementResult, bReserved) == 367);
// The entry count takes two bytes, so 950 fits where a one-byte count such as nTextNumbersCount
// would not.
static_assert(offsetof(ElavonSettlementResult, nEntryCount) == 368);
static_assert(offsetof(ElavonSettlementResult, aEntries) == 370);
// Only the request fields the tests write past the first ones are pinned here. From 138 to 178,
// szFreeText is 40 bytes, so filling all 40 with text leaves no NUL in the input checks.
static_assert(offsetof(ElavonTransactionRequest, szAmount2) == 16 && offsetof(ElavonTransactionRequest, szLabel1) == 55 &&
              offsetof(ElavonTransactionRequest, szFreeText) == 138 && offsetof(ElavonTransactionRequest, szNumber6) == 178 &&
              offsetof(ElavonTransactionRequest, szNumber4) == 185 && offsetof(ElavonTransactionRequest, szNumber2) == 190 &&
              offsetof(ElavonTransactionRequest, szCommercialCode) == 193 && offsetof(ElavonTransactionRequest, szNumber8) == 196 &&
              offsetof(ElavonTransactionRequest, szAuthorisationCode) == 206);
// clang-format on

// ---- message types and header ----

TEST(PedCodec, MessageTypeCodes) {
    // Each pair maps a message index to its request code. The codes do not follow the indices: 5
    // gives 0x0600 while 6 gives 0x0500, and 29 gives 0x0A00.
    const std::pair<int, std::uint16_t> cases[] = {
        {1, 0x0100},  {2, 0x0200},  {3, 0x0300},  {4, 0x0400},  {5, 0x0600},  {6, 0x0500},  {7, 0x0800},
        {8, 0x0900},  {9, 0x0700},  {10, 0x0E00}, {17, 0x1500}, {18, 0x1700}, {23, 0x1C00}, {28, 0x2100},
        {29, 0x0A00}, {30, 0x0B00}, {31, 0x0C00}, {32, 0x1600}, {33, 0x0D00}, {34, 0x2200}, {35, 0x2300},
        {36, 0x2600}, {37, 0x2400}, {38, 0x2500}, {39, 0x2700}, {61, 0x3D00}};
    for (const auto& [index, code] : cases) {
        SCOPED_TRACE(index);
        // Passing false picks the request code that BuildRequest writes.
        EXPECT_EQ(MessageTypeCode(index, false), code);
        // Passing true picks the answer code, which for each listed index is the request code plus
        // 1: index 2 gives 0x0200 and 0x0201.
        EXPECT_EQ(MessageTypeCode(index, true), code + 1);
    }
    // Every code once.
    std::set<std::uint16_t> codes;
    // Indices 1 to 61 yield 61 distinct codes, so no two message indices share a code.
    for (int i = 1; i <= 61; ++i) codes.insert(MessageTypeCode(i, false));
    EXPECT_EQ(codes.size(), 61u);
    // Zero, negatives and indices past 61 all map to 0xFFFF in both forms.
    for (int index : {0, 62, -1, 1000}) {
        EXPECT_EQ(MessageTypeCode(index, false), 0xFFFF);
        EXPECT_EQ(MessageTypeCode(index, true), 0xFFFF);
    }
}

// Headers are 8 bytes: a little-endian 4-byte length, a 2-byte version and a 2-byte type, as the
// sale bytes further down show.
TEST(PedCodec, HeaderVersionAndType) {
    struct Case {
        Wire answer;
        // The length ReadMessageHeader should return, or -1 where it refuses the header.
        long long length;
    };
    // Versions 511 and 512 pass and 513 is refused. A length of 0xFFFFFFFF comes back whole, which
    // a long long can hold beside -1. Seven bytes are one short of the 8-byte header.
    const Case cases[] = {{Header(9, 0x0201, 512), 9},
                          {Header(9, 0x0201, 511), 9},
                          {Header(9, 0x0201, 513), -1},
                          {Header(0, 0x0201), 0},
                          {Header(0xFFFFFFFF, 0x0201), 0xFFFFFFFF},
                          {Header(9, 0x0201).substr(0, 7), -1}};
    // The size of each answer is passed along, so the seven-byte case can be told from a whole
    // header.
    for (const Case& c : cases) EXPECT_EQ(ReadMessageHeader(U(c.answer), c.answer.size()), c.length);
    // CheckMessageType accepts only the answer code of the index it is given. 0x0200 is the
    // request form of type 2 and 0x0501 the answer of another type. Index 0 has no code at all, so
    // even 0x0000 is refused.
    EXPECT_EQ(CheckMessageType(2, U(Le16(0x0201))), kTlvOk);
    EXPECT_EQ(CheckMessageType(2, U(Le16(0x0200))), kTlvUnexpectedValue);
    EXPECT_EQ(CheckMessageType(2, U(Le16(0x0501))), kTlvUnexpectedValue);
    EXPECT_EQ(CheckMessageType(23, U(Le16(0x1C01))), kTlvOk);
    EXPECT_EQ(CheckMessageType(0, U(Le16(0x0000))), kTlvUnexpectedValue);
}

TEST(PedCodec, BuildRequestLimits) {
    std::vector<std::uint8_t> out;
    // Index 6 maps to 0x0500, so an empty body yields just the 8-byte header with length 0 and
    // that type.
    ASSERT_EQ(BuildRequest(6, nullptr, 0, kPedMessageLimit, out), kTlvOk);
    EXPECT_EQ(S(out), Header(0, 0x0500));
    const std::vector<std::uint8_t> body(kPedMessageLimit, 'x');
    // With the 8-byte header, a body of limit − 9 makes limit − 1 bytes, the largest accepted.
    // Limit − 8 reaches the limit itself and is refused, so a whole message must stay strictly
    // below the limit it is given.
    EXPECT_EQ(BuildRequest(2, body.data(), kPedMessageLimit - 9, kPedMessageLimit, out), kTlvOk);  // 409599 in all
    EXPECT_EQ(BuildRequest(2, body.data(), kPedMessageLimit - 8, kPedMessageLimit, out), kTlvBufferTooSmall);
    // The fourth argument is the caller's own limit: 100 body bytes plus the header make 108, one
    // more than 107 allows.
    EXPECT_EQ(BuildRequest(2, body.data(), 100, 107, out), kTlvBufferTooSmall);
}

// ---- the tag table ----

TEST(PedTagTable, RowsInOrderWithTheirWireTags) {
    // Row numbers equal positions in the table, so a row can index ElavonTagTable directly; the
    // set then shows that no wire tag has two rows.
    for (std::uint32_t row = 0; row < kElavonTagCount; ++row) EXPECT_EQ(ElavonTagTable[row].nRow, row);
    std::set<std::uint32_t> tags;
    for (const ElavonTagDefinition& d : ElavonTagTable) tags.insert(d.nTag);
    EXPECT_EQ(tags.size(), kElavonTagCount);
    // Tag(group, number) puts the group in the high 16 bits and the number in the low ones, as the
    // wire bytes 00 00 02 00 of tag 2/0 show. The numbering has gaps: 1/63 and 1/64 have no row,
    // so row 63 is 1/65. Rows 176 to 189 of group 2 are not in numeric order either, so a row
    // cannot be computed from its tag.
    const std::pair<std::uint32_t, std::uint32_t> rows[] = {
        {0, Tag(1, 0)},     {62, Tag(1, 62)},   {63, Tag(1, 65)},   {70, Tag(1, 72)},   {71, Tag(2, 0)},
        {176, Tag(2, 105)}, {177, Tag(2, 107)}, {178, Tag(2, 106)}, {179, Tag(2, 108)}, {181, Tag(2, 110)},
        {182, Tag(2, 112)}, {183, Tag(2, 113)}, {184, Tag(2, 118)}, {185, Tag(2, 115)}, {187, Tag(2, 117)},
        {188, Tag(2, 114)}, {189, Tag(2, 111)}, {190, Tag(3, 0)},   {203, Tag(3, 13)},  {204, Tag(4, 0)},
        {218, Tag(4, 14)},  {219, Tag(5, 0)},   {234, Tag(5, 15)},  {235, Tag(6, 0)},   {266, Tag(6, 31)},
        {267, Tag(7, 0)},   {280, Tag(7, 13)},  {281, Tag(8, 0)},   {285, Tag(8, 4)},   {313, Tag(8, 32)},
        {314, Tag(9, 0)},   {362, Tag(9, 48)}};
    for (const auto& [row, tag] : rows) {
        SCOPED_TRACE(row);
        ASSERT_TRUE(GetTagDefinition(row));
        EXPECT_EQ(GetTagDefinition(row)->nTag, tag);
        // TagRow inverts GetTagDefinition(row)->nTag for every listed pair.
        EXPECT_EQ(TagRow(tag), row);
    }
    // Row 363 lies past the table. Tags without a row make TagRow return kElavonTagCount, which no
    // valid row takes.
    EXPECT_FALSE(GetTagDefinition(363));
    EXPECT_EQ(TagRow(Tag(1, 63)), kElavonTagCount);
    EXPECT_EQ(TagRow(Tag(2, 119)), kElavonTagCount);
}

TEST(PedTagTable, DefinitionsOfTheTagsInUse) {
    struct Case {
        // Group and number name the tag, min and max bound the value's length, and pad says
        // whether the tag is padded.
        std::uint32_t group, number, min, max, format, pad;
    };
    // Both record arrays, 2/80 and 9/21, admit up to 409592 bytes, which is 409600 less 8. 9/15,
    // 9/26 and 9/27 admit an empty value, which the transaction answer below relies on for 9/15
    // and 9/26.
    const Case cases[] = {
        {2, 0, 2, 2, kDigits, 1},
        {2, 1, 12, 12, kDigits, 1},
        {2, 5, 1, 19, kText, 0},
        {2, 9, 1, 2, kDigits, 0},
        {2, 12, 2, 2, kText, 0},
        {2, 14, 1, 2, kDigits, 0},
        {2, 18, 11, 19, kText, 0},
        {2, 21, 2, 6, kText, 0},
        {2, 22, 1, 1, kAlphanumeric, 0},
        {2, 31, 1, 32, kHex, 0},
        {2, 32, 1, 16, kBytes, 0},
        {2, 36, 12, 12, kAlphanumeric, 0},
        {2, 38, 1, 39, kText, 0},
        {2, 91, 1, 1, kInteger, 0},
        {2, 80, 0, 409592, kRecordArray, 0},
        {1, 12, 3, 3, kDigits, 1},
        {1, 71, 1, 71, kText, 0},
        {8, 4, 1, 1, kInteger, 0},
        {9, 15, 0, 50, kText, 0},
        {9, 21, 0, 409592, kRecordArray, 0},
        {9, 26, 0, 10, kText, 0},
        {9, 27, 0, 44, kText, 0},
        {3, 5, 3, 3, kDigits, 1},
        {1, 0, 0, 0, kBytes, 0},
        {9, 48, 0, 0, kBytes, 0},  // rows nothing uses take no value
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.group) + "/" + std::to_string(c.number));
        // The ASSERT ends this case before d is read when the tag has no row.
        const auto d = GetTagDefinition(TagRow(c.group, c.number));
        ASSERT_TRUE(d);
        EXPECT_EQ(d->nMinLength, c.min);
        EXPECT_EQ(d->nMaxLength, c.max);
        EXPECT_EQ(d->nFormat, c.format);
        EXPECT_EQ(d->nPadMode, c.pad);
        // A padded tag must pad with '0', and an unpadded one must carry pad character 0.
        EXPECT_EQ(d->nPadChar, c.pad ? '0' : 0u);
    }
}

// Each field holds the longest value its tag admits (and a NUL for texts); the 1/71 fields are the
// one exception: they hold 70 of the 71 characters.
TEST(PedTemplates, FieldsFitTheirTags) {
    // Each entry names a template, its fields and the size of the record they write into, so every
    // offset and width can be checked against that record.
    struct Named {
        const char* name;
        const PedFieldTemplate* fields;
        std::size_t count;
        std::size_t recordSize;
    };
    const Named templates[] = {
        {"transaction", kTransactionResultTemplate.data(), kTransactionResultTemplate.size(),
         sizeof(ElavonTransactionResult)},
        {"last", kLastTransactionTemplate.data(), kLastTransactionTemplate.size(), sizeof(ElavonLastTransaction)},
        {"settlement", kSettlementResultTemplate.data(), kSettlementResultTemplate.size(),
         sizeof(ElavonSettlementResult)},
        {"entry", kSettlementEntryFields.data(), kSettlementEntryFields.size(), sizeof(ElavonSettlementEntry)},
        {"numbers", kTextNumbersFields.data(), kTextNumbersFields.size(), sizeof(ElavonTextNumbersRecord)},
        {"pairs", kTextPairFields.data(), kTextPairFields.size(), sizeof(ElavonTextPairRecord)}};
    for (const Named& t : templates) {
        std::set<std::uint32_t> rows;
        for (std::size_t i = 0; i < t.count; ++i) {
            const PedFieldTemplate& f = t.fields[i];
            const auto d = GetTagDefinition(f.nRow);
            ASSERT_TRUE(d) << t.name << " " << i;
            SCOPED_TRACE(std::string(t.name) + " tag " + std::to_string(d->nTag >> 16) + "/" +
                         std::to_string(d->nTag & 0xFFFF));
            // A row may appear only once per template; the second member of insert is false on a
            // repeat.
            EXPECT_TRUE(rows.insert(f.nRow).second);
            // Every field ends inside its record, so no decoded value can reach past the record's
            // end.
            EXPECT_LE(f.nOffset + f.nWidth, t.recordSize);
            if (d->nFormat == kRecordArray) {
                ASSERT_TRUE(f.pArray);
                // An array field spans all its slots: the numbers array is 99 slots of 35 bytes,
                // the 3465 bytes from 995 to 4460.
                EXPECT_EQ(f.nWidth, f.pArray->nRecordWidth * f.pArray->nSlots);
            } else if (d->nFormat == kInteger) {
                // One-byte integers take exactly their maximum length and no NUL.
                EXPECT_EQ(f.nWidth, d->nMaxLength);
            } else if (d->nTag == Tag(1, 71)) {
                // 1/71 is the exception named above: its width equals its maximum, 71.
                EXPECT_EQ(f.nWidth, d->nMaxLength);
            } else {
                // Every other field adds one byte for the NUL. For example, 2/21 with a maximum of
                // 6 gets 7 bytes, 93 to 100 in the transaction result.
                EXPECT_EQ(f.nWidth, d->nMaxLength + 1);
            }
        }
    }
    // These sizes pin how many fields each template has, so a field added or dropped shows here as
    // well as in the offsets.
    EXPECT_EQ(kTransactionResultTemplate.size(), 74u);
    EXPECT_EQ(kLastTransactionTemplate.size(), 85u);
    EXPECT_EQ(kSettlementResultTemplate.size(), 32u);
}

// ---- formats ----

TEST(PedCodec, ValueFormats) {
    struct Case {
        std::uint32_t format;
        Wire value;
        // Whether ValueConforms should accept the value under that format.
        bool conforms;
    };
    // Digits accept '-' as well as 0 to 9, so negative amounts are refused by
    // CheckTransactionRequest rather than by the format. Hex takes only upper-case A to F.
    // Alphanumeric takes letters, digits and the listed high bytes, but neither space nor
    // punctuation.
    const Case cases[] = {
        {kDigits, "0123456789", true},
        {kDigits, "-12", true},  // the digit class takes the minus sign
        {kDigits, "12A4", false},
        {kDigits, "1 2", false},
        {kHex, "0123456789ABCDEF", true},
        {kHex, "abcdef", false},
        {kHex, "G1", false},
        {kAlphanumeric, "Ab12", true},
        {kAlphanumeric, "\xB1\xEA\xB3\xF1\xF3\xB6\xBC\xBF\xA1\xCA\xA3\xD1\xD3\xA6\xAC\xAF\xC6\xE6", true},
        {kAlphanumeric, "A B", false},
        {kAlphanumeric, "A.B", false},
        {kText,
         "Zap\xB3"
         "ata kart\xB1 - 12,50 z\xB3!",
         true},
        {kText, " !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~", true},
        {kText, Wire("a\0b", 3), true},  // the punctuation class holds the bytes 0, 147 and 160
        {kText, "\x93\xA0", true},
        {kText, "line\nbreak", false},
        {kText, "tab\t", false},
        {kText, "\x7F", false},
        {kText, "\xB0", false},  // the degree sign is no Polish letter
        {kText, "\xE4", false},
        {kInteger, Wire("\xFF\x00", 2), true},
        {kBytes, Wire("\x01\xFF\x00", 3), true},
        {kControl, "\x01\x1F\x7F", true},
        {kControl, " ", false},
    };
    // Text takes printable ASCII, the listed high letters and the bytes 0, 147 and 160, but no
    // newline, tab, 0x7F or other high bytes. Integer and Bytes take any byte. Control takes 1, 31
    // and 127 but not a space.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.format) + " \"" + c.value + "\"");
        // The size is passed separately, which is how the NUL inside "a\0b" reaches ValueConforms
        // instead of ending the value.
        EXPECT_EQ(ValueConforms(c.format, U(c.value), c.value.size()), c.conforms);
    }
}

// ---- requests ----

ElavonTransactionRequest Request(const char* id, const char* amount1, const char* label1, const char* type) {
    // Zero-initialising leaves every string not copied here empty and bFlag at 0. Empty optional
    // fields are left out of the encoding, while the zero flag is still sent. Each copied string
    // must fit its field, as all the ones used here do.
    ElavonTransactionRequest r{};
    std::strcpy(r.szRequestId, id);
    std::strcpy(r.szAmount1, amount1);
    std::strcpy(r.szLabel1, label1);
    std::strcpy(r.szTransactionType, type);
    return r;
}

// Encodes the record into a TLV body, then wraps it as message index 2, whose request code is
// 0x0200. EXPECT is used rather than ASSERT because gtest's ASSERT cannot return from a function
// that yields a value.
Wire EncodedRequest(const ElavonTransactionRequest& r) {
    std::vector<std::uint8_t> body;
    EXPECT_EQ(EncodeTransactionRequest(reinterpret_cast<const char*>(&r), body), kTlvOk);
    std::vector<std::uint8_t> message;
    EXPECT_EQ(BuildRequest(2, body.data(), body.size(), kPedMessageLimit, message), kTlvOk);
    return S(message);
}

TEST(PedRequest, SaleByteForByte) {
    // A sale with identifier 07, amount 000000001250, one label and type 0; every other field
    // stays empty.
    const ElavonTransactionRequest sale = Request("07", "000000001250", "Zakupy", "0");
    // Each element is a little-endian 4-byte tag and a 4-byte length, then its value. The body is
    // 10 + 20 + 14 + 9 + 9 = 62 bytes, and the message is 70 with its header.
    const Wire expected(
        "\x3E\x00\x00\x00"
        "\x00\x02"
        "\x00\x02"  // 62 bytes, version 512, 0x0200
        "\x00\x00\x02\x00"
        "\x02\x00\x00\x00"
        "07"  // 2/0
        "\x01\x00\x02\x00"
        "\x0C\x00\x00\x00"
        "000000001250"  // 2/1
        "\x05\x00\x02\x00"
        "\x06\x00\x00\x00"
        "Zakupy"  // 2/5
        "\x09\x00\x02\x00"
        "\x01\x00\x00\x00"
        "0"  // 2/9
        "\x5B\x00\x02\x00"
        "\x01\x00\x00\x00"
        "\x00",  // 2/91, the flag
        8 + 62);
    // Empty optional fields produce no element, yet 2/91 is sent even when the flag is 0.
    EXPECT_EQ(EncodedRequest(sale), expected);
}

TEST(PedRequest, CashBackByteForByte) {
    // Type 5 with a second amount and its label, a commercial code and flag 1. The optional
    // elements follow the four mandatory ones in the order the expected body lists them, and the
    // flag comes last.
    ElavonTransactionRequest r = Request("42", "000000010000", "Zakupy", "5");
    std::strcpy(r.szAmount2, "000000005000");
    std::strcpy(r.szLabel2,
                "Wyp\xB3"
                "ata");
    std::strcpy(r.szCommercialCode, "AB");
    r.bFlag = 1;
    const Wire body = E(2, 0, "42") + E(2, 1, "000000010000") + E(2, 5, "Zakupy") + E(2, 9, "5") +
                      E(2, 2, "000000005000") +
                      E(2, 6,
                        "Wyp\xB3"
                        "ata") +
                      E(2, 12, "AB") + E(2, 91, Byte(1));
    // The flag 1 is encoded as a single raw byte with length 1, not as the character '1'.
    EXPECT_EQ(EncodedRequest(r), Message(0x0200, body));
}

TEST(PedRequest, EveryFieldInThePedsOrder) {
    // With every field set, the body shows the full order: 2/0, 2/1, 2/5, 2/9, amounts 2 to 4,
    // labels 2 to 4, 2/38, 2/10, 2/11, 2/90, 2/12, 2/13, the flag, and last 2/21. The
    // authorisation code follows the flag although the record holds it after szNumber8.
    ElavonTransactionRequest r = Request("01", "000000000100", "L1", "10");
    std::strcpy(r.szAmount2, "000000000002");
    std::strcpy(r.szAmount3, "000000000003");
    std::strcpy(r.szAmount4, "000000000004");
    std::strcpy(r.szLabel2, "L2");
    std::strcpy(r.szLabel3, "L3");
    std::strcpy(r.szLabel4, "L4");
    std::strcpy(r.szFreeText, "free");
    std::strcpy(r.szNumber6, "123456");
    std::strcpy(r.szNumber4, "1234");
    std::strcpy(r.szNumber2, "12");
    std::strcpy(r.szCommercialCode, "CC");
    std::strcpy(r.szNumber8, "12345678");
    std::strcpy(r.szAuthorisationCode, "AB12");
    const Wire body = E(2, 0, "01") + E(2, 1, "000000000100") + E(2, 5, "L1") + E(2, 9, "10") +
                      E(2, 2, "000000000002") + E(2, 3, "000000000003") + E(2, 4, "000000000004") + E(2, 6, "L2") +
                      E(2, 7, "L3") + E(2, 8, "L4") + E(2, 38, "free") + E(2, 10, "123456") + E(2, 11, "1234") +
                      E(2, 90, "12") + E(2, 12, "CC") + E(2, 13, "12345678") + E(2, 91, Byte(0)) + E(2, 21, "AB12");
    EXPECT_EQ(EncodedRequest(r), Message(0x0200, body));
}

TEST(PedRequest, InputChecks) {
    using Edit = void (*)(ElavonTransactionRequest&);
    struct Case {
        const char* what;
        Edit edit;
        int result;
    };
    // Amount 1 and label 1 are required. An amount needs its label, but a label may stand alone.
    // The type is read as a number, so "x" reads as 0 and passes while 16 is refused. Types 2, 3
    // and 9 need the 6-digit number, types 7 and 13 the 8-digit one, and bFlag must be 0 or 1.
    const Case cases[] = {
        {"a plain sale", [](ElavonTransactionRequest&) {}, 0},
        {"amount 1 empty", [](ElavonTransactionRequest& r) { r.szAmount1[0] = 0; }, 3},
        {"label 1 empty", [](ElavonTransactionRequest& r) { r.szLabel1[0] = 0; }, 3},
        {"amount 2 without its label", [](ElavonTransactionRequest& r) { std::strcpy(r.szAmount2, "000000000001"); },
         3},
        {"amount 4 without its label", [](ElavonTransactionRequest& r) { std::strcpy(r.szAmount4, "000000000001"); },
         3},
        {"label 2 without its amount", [](ElavonTransactionRequest& r) { std::strcpy(r.szLabel2, "Napiwek"); }, 0},
        {"amount 3 with its label",
         [](ElavonTransactionRequest& r) {
             std::strcpy(r.szAmount3, "000000000001");
             // An amount with its label passes; compare amounts 2 and 4 alone, which are refused.
             std::strcpy(r.szLabel3, "Trzy");
         },
         0},
        {"a negative amount 1", [](ElavonTransactionRequest& r) { std::strcpy(r.szAmount1, "-00000001250"); }, 3},
        {"a negative amount 2",
         [](ElavonTransactionRequest& r) {
             std::strcpy(r.szAmount2, "-00000000001");
             // The label is present, so the refusal comes from the minus sign alone.
             std::strcpy(r.szLabel2, "Dwa");
         },
         3},
        {"type 15",
         [](ElavonTransactionRequest& r) {
             std::strcpy(r.szTransactionType, "15");
             // With one digit in the 8-digit number, type 15 passes; type 16 is refused outright.
             r.szNumber8[0] = '1';
         },
         0},
        {"type 16", [](ElavonTransactionRequest& r) { std::strcpy(r.szTransactionType, "16"); }, 3},
        {"type without digits reads 0", [](ElavonTransactionRequest& r) { std::strcpy(r.szTransactionType, "x"); }, 0},
        {"type 3 without the 6-digit number", [](ElavonTransactionRequest& r) { r.szTransactionType[0] = '3'; }, 3},
        {"type 3 with it",
         [](ElavonTransactionRequest& r) {
             r.szTransactionType[0] = '3';
             // Six digits in szNumber6 let type 3 pass; without them type 3 is refused, as are
             // types 2 and 9.
             std::strcpy(r.szNumber6, "123456");
         },
         0},
        {"type 2 without it", [](ElavonTransactionRequest& r) { r.szTransactionType[0] = '2'; }, 3},
        {"type 9 without it", [](ElavonTransactionRequest& r) { r.szTransactionType[0] = '9'; }, 3},
        {"type 7 without the 8-digit number", [](ElavonTransactionRequest& r) { r.szTransactionType[0] = '7'; }, 3},
        {"type 13 without it", [](ElavonTransactionRequest& r) { std::strcpy(r.szTransactionType, "13"); }, 3},
        {"type 10 with the code A",
         [](ElavonTransactionRequest& r) {
             std::strcpy(r.szTransactionType, "10");
             // A one-character code is refused for type 10 while "AB" passes, matching 2/21's
             // minimum length of 2.
             std::strcpy(r.szAuthorisationCode, "A");
         },
         3},
        {"type 10 with the code AB",
         [](ElavonTransactionRequest& r) {
             std::strcpy(r.szTransactionType, "10");
             std::strcpy(r.szAuthorisationCode, "AB");
         },
         0},
        {"a label of 20 characters", [](ElavonTransactionRequest& r) { std::memset(r.szLabel1, 'x', 20); }, 3},
        {"a label of 19 characters", [](ElavonTransactionRequest& r) { std::memset(r.szLabel1, 'x', 19); }, 0},
        {"the identifier without its NUL", [](ElavonTransactionRequest& r) { std::memcpy(r.szRequestId, "123", 3); },
         3},
        {"the type without its NUL", [](ElavonTransactionRequest& r) { std::memcpy(r.szTransactionType, "123", 3); },
         3},
        {"free text without its NUL", [](ElavonTransactionRequest& r) { std::memset(r.szFreeText, 'x', 40); }, 3},
        {"the 8-digit number without its NUL", [](ElavonTransactionRequest& r) { std::memset(r.szNumber8, '1', 9); },
         3},
        {"the code without its NUL", [](ElavonTransactionRequest& r) { std::memset(r.szAuthorisationCode, 'A', 7); },
         3},
        {"the flag 1", [](ElavonTransactionRequest& r) { r.bFlag = 1; }, 0},
        {"the flag 2", [](ElavonTransactionRequest& r) { r.bFlag = 2; }, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ElavonTransactionRequest r = Request("07", "000000001250", "Zakupy", "0");
        // Cases that fill a field to its last byte leave no NUL and are refused, for example 40
        // characters of free text or three digits in the 3-byte identifier. A 20-character label
        // fills its 20 bytes and also exceeds 2/5's maximum of 19, while 19 characters pass.
        c.edit(r);
        // CheckTransactionRequest reads the record as raw characters, in the same pointer form
        // EncodeTransactionRequest takes.
        EXPECT_EQ(CheckTransactionRequest(reinterpret_cast<const char*>(&r)), c.result);
    }
}

TEST(PedCodec, EncodeStatuses) {
    const Wire value = "07";
    // Each entry gives a row, whether it is optional, the value, its length and its format.
    const PedEncodeEntry mandatory{TagRow(2, 0), false, U(value), 2, kDigits};
    // An optional entry of length 0 is skipped rather than refused.
    const PedEncodeEntry emptyOptional{TagRow(2, 2), true, U(value), 0, kDigits};
    // A mandatory entry of length 0 yields kTlvMissingElement.
    const PedEncodeEntry emptyMandatory{TagRow(2, 1), false, U(value), 0, kDigits};
    // Row 363 lies past the table.
    const PedEncodeEntry unknownRow{363, false, U(value), 2, kDigits};
    // Row 1/0 admits lengths 0 to 0, so any value given for it is bad input.
    const PedEncodeEntry unusedTag{TagRow(1, 0), false, U(value), 2, kBytes};
    std::vector<std::uint8_t> out;
    const PedEncodeEntry optionalLeftOut[] = {mandatory, emptyOptional};
    EXPECT_EQ(EncodeTags(out, optionalLeftOut, 2), kTlvOk);
    // Only the mandatory entry is written: 2/0 with "07".
    EXPECT_EQ(S(out), E(2, 0, "07"));
    // An unknown row fails before anything is written.
    out.clear();
    const PedEncodeEntry unknownLast[] = {mandatory, unknownRow};
    EXPECT_EQ(EncodeTags(out, unknownLast, 2), kTlvUnknownTag);
    EXPECT_TRUE(out.empty());
    out.clear();
    EXPECT_EQ(EncodeTags(out, &emptyMandatory, 1), kTlvMissingElement);
    EXPECT_EQ(EncodeTags(out, &unusedTag, 1), kTlvBadInput);
    // A null entry list with a count of 0 is refused rather than yielding an empty body.
    EXPECT_EQ(EncodeTags(out, nullptr, 0), kTlvBadInput);
    const std::vector<std::uint8_t> big(kPedMessageLimit, '1');
    // A value of 409593 bytes plus its 8-byte element header makes 409601, past the limit. The
    // status is kTlvBufferTooSmall, even though 2/38 admits only 39 bytes anyway.
    const PedEncodeEntry tooBig{TagRow(2, 38), false, big.data(), kPedMessageLimit - 7, kText};
    out.clear();
    EXPECT_EQ(EncodeTags(out, &tooBig, 1), kTlvBufferTooSmall);
}

// ---- answers into records ----

template <class Record, std::size_t N>
int Decode(const Wire& body, const std::array<PedFieldTemplate, N>& fields, Record& record, std::uint32_t* counts,
           std::size_t* stored = nullptr) {
    // RecordTemplate turns the field templates into decode entries that point into record at each
    // field's offset. The array fields report their record counts through counts, the numbers
    // array in counts[0] and the pairs array in counts[1] as read below. record must therefore
    // outlive the decode.
    const std::vector<PedTemplateEntry> entries =
        RecordTemplate(fields.data(), fields.size(), reinterpret_cast<std::uint8_t*>(&record), counts);
    // stored, when given, receives the number of values the decode stored.
    return DecodeTemplate(U(body), body.size(), entries.data(), entries.size(), stored);
}

// Record's first argument is the number of elements the record claims: 3, 1 and 2 here. kNumbers2
// fills only 9/24, and kNumbers3 leaves 9/24 empty.
const Wire kNumbers1 = Record(3, E(9, 22, "VAT A") + E(9, 23, "123") + E(9, 24, "45678901234"));
const Wire kNumbers2 = Record(1, E(9, 24, "7"));
const Wire kNumbers3 = Record(2, E(9, 22, "Suma") + E(9, 23, "99"));

TEST(PedAnswer, TransactionResultAtItsOffsets) {
    // The mandatory fields bring 2/0 "07", status "0", the merchant number and the one-byte 2/42,
    // 2/50, 2/51 and 2/100 as 1, 2, 3 and 4. This body adds 13 optional elements, among them empty
    // values for 9/15 and 9/26.
    const Wire body = MandatoryTransactionFields() + E(2, 15, "5") + E(2, 17, "VISA") + E(2, 18, "476173******0119") +
                      E(2, 21, "A1B2C3") + E(2, 23, "985") + E(2, 31, "0A1B") + E(2, 32, Wire("\x00\xFF", 2)) +
                      E(1, 71, Wire(70, 'w')) + E(9, 15, "") + E(9, 46, "1") + E(2, 24, Byte(200)) +
                      E(9, 21, Array(3, {kNumbers1, kNumbers2, kNumbers3})) +
                      E(9, 25, Array(1, {Record(2, E(9, 26, "") + E(9, 27, "Dzi\xEAkujemy"))}));
    ElavonTransactionResult r{};
    std::uint32_t counts[2] = {};
    std::size_t stored = 0;
    ASSERT_EQ(Decode(body, kTransactionResultTemplate, r, counts, &stored), kTlvOk);
    // Seven mandatory plus thirteen optional elements make the 20.
    EXPECT_EQ(stored, 20u);  // every element with an entry, the two arrays one value each
    const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 0), "07");
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 3), "0");
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 6), "5");
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 8), "1234567890123456");
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 38), "VISA");
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 63), "476173******0119");
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 93), "A1B2C3");
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 227), "985");
    EXPECT_EQ(bytes[231], 200);
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 277), "0A1B");
    EXPECT_EQ(bytes[310], 0x00);
    EXPECT_EQ(bytes[311], 0xFF);
    EXPECT_EQ(bytes[582], 1);
    EXPECT_EQ(bytes[710], 2);
    EXPECT_EQ(bytes[711], 3);
    EXPECT_EQ(bytes[808], 4);
    // All 70 characters of 1/71 fit; the field's 71st byte stays 0 and ends the string.
    EXPECT_EQ(Wire(reinterpret_cast<const char*>(bytes + 841)), Wire(70, 'w'));
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 992), "1");
    EXPECT_EQ(counts[0], 3u);
    EXPECT_EQ(counts[1], 1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 995), "VAT A");
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 995 + 11), "123");
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 995 + 23), "45678901234");
    // Record 2 is slot 1 at 995 + 35 = 1030; kNumbers2 sets only 9/24, 23 bytes into it.
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 1030 + 23), "7");
    // Record 3 starts at 995 + 2 × 35 = 1065.
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 1065), "Suma");
    // The first pairs record begins right after the one-byte pairs count; its empty 9/26 leaves
    // 4461 itself zero.
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 4461 + 11), "Dzi\xEAkujemy");
    // Slot 4 would start at 995 + 3 × 35 = 1100.
    EXPECT_EQ(bytes[1100], 0);  // slot 4 untouched
}

TEST(PedAnswer, OnlyTheMandatoryFieldsLeaveTheRestEmpty) {
    ElavonTransactionResult r{};
    std::uint32_t counts[2] = {};
    // Only the mandatory fields arrive, so every other byte must stay as zero-initialised.
    ASSERT_EQ(Decode(MandatoryTransactionFields(), kTransactionResultTemplate, r, counts), kTlvOk);
    ElavonTransactionResult expected{};
    std::memcpy(expected.szRequestId, "07", 2);
    std::memcpy(expected.szTransactionStatus, "0", 1);
    std::memcpy(expected.szMerchantId, "1234567890123456", 16);
    expected.nTag2_42 = 1;
    expected.nTag2_50 = 2;
    expected.nTag2_51 = 3;
    expected.nTag2_100 = 4;
    // Comparing the whole record also shows that nothing was written outside these seven fields,
    // the arrays and their counts included.
    EXPECT_EQ(std::memcmp(&r, &expected, sizeof r), 0);
    // Both counts started at 0, so this alone cannot tell whether an absent array writes its
    // count; RecordArrayEdges shows that it does not.
    EXPECT_EQ(counts[0], 0u);
    EXPECT_EQ(counts[1], 0u);
}

TEST(PedAnswer, LastTransactionAtItsOffsets) {
    // The same tags land at last-transaction offsets here: amount 2 at 16, label 2 at 75, the
    // commercial code at 138, and 2/24 at 499 instead of 231.
    const Wire body = MandatoryLastTransactionFields() + E(2, 2, "000000000500") + E(2, 6, "Reszta") + E(2, 12, "XY") +
                      E(2, 91, Byte(1)) + E(2, 23, "985") + E(2, 24, Byte(9)) + E(9, 46, "2") +
                      E(9, 21, Array(1, {kNumbers2})) + E(9, 25, Array(0, {}));
    ElavonLastTransaction r{};
    std::uint32_t counts[2] = {};
    ASSERT_EQ(Decode(body, kLastTransactionTemplate, r, counts), kTlvOk);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
    // The mandatory last-transaction fields include amount 1 and label 1, read at 3 and 55, and
    // 1/8 "42", read at 482.
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 3), "000000001250");
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 16), "000000000500");
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 55), "Zakupy");
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 75), "Reszta");
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 135), "0");
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 138), "XY");
    EXPECT_EQ(bytes[141], 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 142), "0");
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 147), "1234567890123456");
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 177), "985");
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 482), "42");
    EXPECT_EQ(bytes[499], 9);
    EXPECT_EQ(bytes[734], 1);
    EXPECT_EQ(bytes[849], 2);
    EXPECT_EQ(bytes[850], 3);
    EXPECT_EQ(bytes[947], 4);
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 1131), "2");
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 1134 + 23), "7");
    EXPECT_EQ(counts[0], 1u);
    EXPECT_EQ(counts[1], 0u);
}

// Each entry claims and holds 8 elements. 2/10 and 2/83 carry the entry's number, so the last slot
// can be told from the first.
Wire SettlementEntry(int i) {
    const std::string n = std::to_string(i);
    return Record(8, E(2, 16, "261214120000") + E(2, 10, n) + E(2, 83, n) + E(2, 9, "0") + E(2, 84, Byte(1)) +
                         E(2, 77, "PL") + E(2, 27, "1250") + E(2, 42, Byte(1)));
}

// count is what the array claims and records is how many follow. Keeping them apart lets the tests
// provoke mismatches.
Wire SettlementBody(std::uint16_t count, std::size_t records) {
    std::vector<Wire> entries;
    for (std::size_t i = 1; i <= records; ++i) entries.push_back(SettlementEntry(static_cast<int>(i)));
    return E(2, 0, "07") + E(2, 59, "0") + E(2, 60, "000000012500") + E(1, 2, "1234567890123456") + E(1, 8, "42") +
           E(2, 37, "985") + E(2, 88, Byte(5)) + E(2, 80, Array(count, entries));
}

TEST(PedAnswer, SettlementFillsItsRecordToTheLastByte) {
    // The settlement record is 159970 bytes, so it is allocated on the heap rather than on the
    // stack.
    auto r = std::make_unique<ElavonSettlementResult>();
    std::uint32_t count = 0;
    // 950 entries of 8 elements each fill every slot.
    ASSERT_EQ(Decode(SettlementBody(950, 950), kSettlementResultTemplate, *r, &count), kTlvOk);
    EXPECT_EQ(count, 950u);
    const auto* bytes = reinterpret_cast<const unsigned char*>(r.get());
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 3), "0");
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 5), "000000012500");
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 177), "1234567890123456");
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 220), "985");
    EXPECT_EQ(bytes[366], 5);
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 370), "261214120000");
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 370 + 13), "1");
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 370 + 70), "PL");
    EXPECT_EQ(bytes[370 + 44], 1);
    // The 950th entry starts at 370 + 949 × 168 = 159802 and ends at 159970, the record's size, so
    // the array reaches its last byte.
    const std::size_t last = 370 + 949 * 168;
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + last + 13), "950");
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + last + 99), "1250");
    EXPECT_EQ(last + 168, sizeof(ElavonSettlementResult));
}

// Record arrays at their edges: the count names exactly the records that follow, never more than
// the slots; the count reported never claims a slot that was not filled.
TEST(PedAnswer, RecordArrayEdges) {
    struct Case {
        const char* what;
        Wire array;
        int status;
        // The value expected in counts[0] afterwards.
        std::uint32_t filled;
    };
    // 99 copies fill every slot of the numbers array; 100 overflow it.
    std::vector<Wire> full(99, kNumbers2);
    std::vector<Wire> over(100, kNumbers2);
    const Case cases[] = {
        {"no records", Array(0, {}), kTlvOk, 0},
        {"one", Array(1, {kNumbers1}), kTlvOk, 1},
        {"all 99 slots", Array(99, full), kTlvOk, 99},
        {"100 records", Array(100, over), kTlvArrayFailed, 0},
        {"a count of 100 over 99 records", Array(100, full), kTlvArrayFailed, 0},
        {"a count of 2 over one record", Array(2, {kNumbers1}), kTlvArrayFailed, 1},
        {"a count of 1 over two records", Array(1, {kNumbers1, kNumbers2}), kTlvArrayFailed, 1},
        {"the second record without its marker", Array(2, {kNumbers1, "\xFE" + kNumbers2.substr(1)}), kTlvArrayFailed,
         1},
        {"three elements, the count byte says 2",
         Array(1, {"" + Record(2, E(9, 22, "a") + E(9, 23, "1") + E(9, 24, "2"))}), kTlvArrayFailed, 0},
        {"an element the record does not know", Array(1, {Record(2, E(9, 22, "a") + E(9, 26, "b"))}), kTlvArrayFailed,
         0},
        {"a record longer than the array", Array(1, {kNumbers1.substr(0, kNumbers1.size() - 1)}), kTlvArrayFailed, 0},
        {"a record length of 0", Array(1, {Le32(0xFFFF) + Le32(0)}), kTlvArrayFailed, 0},
        {"a value too long for its field", Array(1, {Record(1, E(9, 23, "123456789012"))}), kTlvArrayFailed, 0},
        {"an empty array value", "", kTlvArrayFailed, 0},
        {"a count cut short", "\x01", kTlvArrayFailed, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ElavonTransactionResult r{};
        // Both counts start at 77 so any write shows. On failure, counts[0] holds the records
        // filled before the fault: 1 when the second record or the count over one record breaks,
        // and 0 when the count itself is refused or the first record fails.
        std::uint32_t counts[2] = {77, 77};
        // The array is sent as 9/21, the numbers array, after the mandatory fields.
        EXPECT_EQ(Decode(MandatoryTransactionFields() + E(9, 21, c.array), kTransactionResultTemplate, r, counts),
                  c.status);
        EXPECT_EQ(counts[0], c.filled);
        EXPECT_EQ(counts[1], 77u);  // the other array never came
    }
    // 950 entries fill the settlement; 951 are refused without a byte written past the record.
    auto s = std::make_unique<ElavonSettlementResult>();
    std::uint32_t count = 0;
    // 951 exceeds the 950 slots, so the whole array is refused and the count reads 0.
    EXPECT_EQ(Decode(SettlementBody(951, 951), kSettlementResultTemplate, *s, &count), kTlvArrayFailed);
    EXPECT_EQ(count, 0u);
    // s is reused after the failure, and a count of 0 with no records decodes.
    EXPECT_EQ(Decode(SettlementBody(0, 0), kSettlementResultTemplate, *s, &count), kTlvOk);
    EXPECT_EQ(count, 0u);
    // An entry without a field it must carry fails the array.
    const Wire noAmount = Record(7, E(2, 16, "261214120000") + E(2, 10, "1") + E(2, 83, "1") + E(2, 9, "0") +
                                        E(2, 84, Byte(1)) + E(2, 77, "PL") + E(2, 42, Byte(1)));
    const Wire body = E(2, 0, "07") + E(2, 59, "0") + E(2, 60, "000000012500") + E(1, 2, "1") + E(1, 8, "42") +
                      E(2, 37, "985") + E(2, 80, Array(1, {noAmount}));
    // s still holds the previous decode, so only the status is checked.
    EXPECT_EQ(Decode(body, kSettlementResultTemplate, *s, &count), kTlvArrayFailed);
}

// Every status a decode can end with, from an answer or a template that provokes it.
TEST(PedCodec, DecodeStatuses) {
    const Wire mandatory = MandatoryTransactionFields();
    struct Case {
        const char* what;
        Wire body;
        int status;
    };
    Wire nested = E(2, 0, "07");
    // Each pass wraps the element in one more element tagged 0x60000100 + depth, and the decoder
    // walks into each. Ten levels with 0xA0000000 tags pass, while eleven exceed the depth
    // allowed.
    for (int depth = 0; depth < 11; ++depth) nested = RawE(0x60000000u | (0x100u + depth), nested);
    Wire nestedTen = E(2, 0, "07");
    for (int depth = 0; depth < 10; ++depth) nestedTen = RawE(0xA0000000u | (0x100u + depth), nestedTen);
    const Case cases[] = {
        {"the mandatory fields", mandatory, kTlvOk},
        {"an unknown extra tag is skipped", mandatory + E(9, 47, "anything") + E(7, 7, ""), kTlvOk},
        {"an element with tag 0", mandatory + RawE(0, "x"), kTlvUnknownTag},
        {"an element header cut short", mandatory + Wire("\x0E\x00\x02\x00\x01", 5), kTlvParseError},
        {"a length beyond the body", mandatory + Le32(Tag(2, 15)) + Le32(2) + "5", kTlvParseError},
        {"a value shorter than its tag allows", mandatory + E(2, 16, "2612"), kTlvLengthError},
        {"a value longer than its tag allows", mandatory + E(2, 17, Wire(25, 'x')), kTlvLengthError},
        {"71 characters in a field of 70", mandatory + E(1, 71, Wire(71, 'x')), kTlvLengthError},
        {"a digits tag with 12A4", mandatory + E(2, 27, "12A4"), kTlvFormatError},
        {"lower-case hex", mandatory + E(2, 34, "0a"), kTlvFormatError},
        {"a control character in text", mandatory + E(2, 17, "VI\nSA"), kTlvFormatError},
        {"the status missing",
         E(2, 0, "07") + E(1, 2, "1") + E(2, 42, Byte(1)) + E(2, 50, Byte(2)) + E(2, 51, Byte(3)) + E(2, 100, Byte(4)),
         kTlvMissingElement},
        {"a mandatory field twice", mandatory + E(2, 14, "1"), kTlvTooManyOccurrences},
        {"an optional field twice", mandatory + E(2, 15, "1") + E(2, 15, "2"), kTlvTooManyOccurrences},
        {"constructed elements ten deep", mandatory + nestedTen, kTlvOk},
        {"constructed elements eleven deep", mandatory + nested, kTlvTooDeep},
        {"a malformed element inside a constructed one", mandatory + RawE(0x60000001, Wire("\x01\x02", 2)),
         kTlvParseError},
        {"a class-3 element is not looked into", mandatory + RawE(0xE0000001, Wire("\x01\x02", 2)), kTlvOk},
        {"an array of two whose second record lacks its marker",
         mandatory + E(9, 21, Array(2, {kNumbers1, Le32(0) + kNumbers2.substr(4)})), kTlvArrayFailed},
    };
    // Unknown tags such as 9/47 and 7/7 are skipped, but tag 0 is refused as unknown. A 5-byte
    // element header, or a length of 2 over one byte, is a parse error. Too few or too many
    // characters are length errors, including 71 for the 70-character 1/71 field. Format errors
    // come from the value classes tested above.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ElavonTransactionResult r{};
        std::uint32_t counts[2] = {};
        // Each case decodes into a fresh zeroed record and zeroed counts.
        EXPECT_EQ(Decode(c.body, kTransactionResultTemplate, r, counts), c.status);
    }
    // A duplicate fails while parsing: nothing is stored.
    ElavonTransactionResult r{};
    std::uint32_t counts[2] = {};
    // 2/100 already comes with the mandatory fields, so this second one is a duplicate. The
    // request identifier stays empty although 2/0 came first, so values are stored only after the
    // whole body has parsed.
    ASSERT_EQ(Decode(mandatory + E(2, 100, Byte(9)), kTransactionResultTemplate, r, counts), kTlvTooManyOccurrences);
    EXPECT_STREQ(r.szRequestId, "");

    // Statuses that come from the template.
    std::uint8_t destination[64] = {};
    PedTemplateEntry entry;
    entry.nRow = TagRow(2, 0);
    entry.pDestination = destination;
    // Capacity 2 takes "07" exactly, so at this level no byte is kept for a NUL.
    entry.nCapacity = 2;
    entry.nFormat = kDigits;
    const Wire body = E(2, 0, "07");
    PedTemplateEntry twice[2] = {entry, entry};
    // Two entries for one row in the same context are refused before the body is used.
    EXPECT_EQ(DecodeTemplate(U(body), body.size(), twice, 2, nullptr), kTlvTemplateConflict);
    twice[1].nContext = 0x60000001;  // the same tag in another context is no conflict
    EXPECT_EQ(DecodeTemplate(U(body), body.size(), twice, 2, nullptr), kTlvOk);
    PedTemplateEntry unknown = entry;
    // Row 400 lies past the table.
    unknown.nRow = 400;
    EXPECT_EQ(DecodeTemplate(U(body), body.size(), &unknown, 1, nullptr), kTlvUnknownTag);
    PedTemplateEntry small = entry;
    // One byte cannot hold the two-digit value; the decode reports a length error rather than
    // truncating.
    small.nCapacity = 1;
    EXPECT_EQ(DecodeTemplate(U(body), body.size(), &small, 1, nullptr), kTlvLengthError);
    PedTemplateEntry many = entry;
    // With the slots left as they were, a second 2/0 is refused even though nMaxOccurs admits two.
    many.nMaxOccurs = 2;
    const Wire two = body + E(2, 0, "08");
    EXPECT_EQ(DecodeTemplate(U(two), two.size(), &many, 1, nullptr), kTlvTooManyElements);
    // With two slots, both values are kept.
    many.nSlots = 2;
    PedTemplateEntry manyPlusOne[2] = {many, entry};
    // The second entry is for 2/14, which this body lacks, yet the decode still returns kTlvOk.
    manyPlusOne[1].nRow = TagRow(2, 14);
    std::size_t stored = 0;
    EXPECT_EQ(DecodeTemplate(U(two), two.size(), manyPlusOne, 2, &stored), kTlvOk);
    // stored counts each occurrence, so one entry with two values gives 2.
    EXPECT_EQ(stored, 2u);
    // The slots follow each other at the capacity stride: "07" at 0 and "08" at 2.
    EXPECT_EQ(Wire(reinterpret_cast<const char*>(destination), 4), "0708");
    // A null body with a non-zero entry count and no entries is refused.
    EXPECT_EQ(DecodeTemplate(nullptr, 0, nullptr, 1, nullptr), kTlvBadInput);
}

}  // namespace
