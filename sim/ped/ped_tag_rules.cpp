/*
 * Holds the simulated PED's fixed knowledge of element tags and answer records, and checks values
 * against it. kTagRules gives each known tag its length limits and format, and FindTagRule finds a
 * rule by binary search, so the table must stay in ascending tag order. CheckValue tests a value's
 * length against its rule first and then its bytes through ConformsTo, which maps each byte to
 * character classes with ClassesOf. The PedField tables give each record's fields by offset and
 * width, and kArrays ties the three array tags to their record layouts, which FindArrayLayout
 * returns.
 */
#include "sim/ped/ped_tag_rules.h"

#include <algorithm>
#include <iterator>

namespace sim::ped {

namespace {

// Lengths, formats and pads of every tag a request or an answer carries; the record arrays are
// bounded by the largest answer. Sorted by tag.
const PedTagRule kTagRules[] = {
    {PedTag(1, 2), 1, 16, PedFormat::kDigits, false},
    {PedTag(1, 3), 1, 24, PedFormat::kText, false},
    {PedTag(1, 4), 1, 24, PedFormat::kText, false},
    {PedTag(1, 5), 1, 24, PedFormat::kText, false},
    {PedTag(1, 6), 1, 24, PedFormat::kText, false},
    {PedTag(1, 7), 1, 24, PedFormat::kText, false},
    {PedTag(1, 8), 1, 16, PedFormat::kDigits, false},
    {PedTag(1, 9), 1, 16, PedFormat::kLettersDigits, false},
    {PedTag(1, 10), 1, 4, PedFormat::kLettersDigits, false},
    {PedTag(1, 11), 3, 3, PedFormat::kDigits, false},
    {PedTag(1, 12), 3, 3, PedFormat::kDigits, true},
    {PedTag(1, 13), 1, 1, PedFormat::kInteger, false},
    {PedTag(1, 55), 1, 16, PedFormat::kDigits, false},
    {PedTag(1, 56), 1, 1, PedFormat::kInteger, false},
    {PedTag(1, 57), 1, 1, PedFormat::kInteger, false},
    {PedTag(1, 71), 1, 71, PedFormat::kText, false},
    {PedTag(1, 72), 1, 21, PedFormat::kText, false},
    {PedTag(2, 0), 2, 2, PedFormat::kDigits, true},
    {PedTag(2, 1), 12, 12, PedFormat::kDigits, true},
    {PedTag(2, 2), 12, 12, PedFormat::kDigits, true},
    {PedTag(2, 3), 12, 12, PedFormat::kDigits, true},
    {PedTag(2, 4), 12, 12, PedFormat::kDigits, true},
    {PedTag(2, 5), 1, 19, PedFormat::kText, false},
    {PedTag(2, 6), 1, 19, PedFormat::kText, false},
    {PedTag(2, 7), 1, 19, PedFormat::kText, false},
    {PedTag(2, 8), 1, 19, PedFormat::kText, false},
    {PedTag(2, 9), 1, 2, PedFormat::kDigits, false},
    {PedTag(2, 10), 1, 6, PedFormat::kDigits, false},
    {PedTag(2, 11), 1, 4, PedFormat::kDigits, false},
    {PedTag(2, 12), 2, 2, PedFormat::kText, false},
    {PedTag(2, 13), 1, 8, PedFormat::kDigits, false},
    {PedTag(2, 14), 1, 2, PedFormat::kDigits, false},
    {PedTag(2, 15), 1, 1, PedFormat::kDigits, false},
    {PedTag(2, 16), 12, 12, PedFormat::kDigits, false},
    {PedTag(2, 17), 1, 24, PedFormat::kText, false},
    {PedTag(2, 18), 11, 19, PedFormat::kText, false},
    {PedTag(2, 19), 4, 4, PedFormat::kText, false},
    {PedTag(2, 20), 4, 4, PedFormat::kText, false},
    {PedTag(2, 21), 2, 6, PedFormat::kText, false},
    {PedTag(2, 22), 1, 1, PedFormat::kLettersDigits, false},
    {PedTag(2, 23), 3, 3, PedFormat::kDigits, true},
    {PedTag(2, 24), 1, 1, PedFormat::kInteger, false},
    {PedTag(2, 25), 3, 3, PedFormat::kDigits, true},
    {PedTag(2, 26), 1, 1, PedFormat::kInteger, false},
    {PedTag(2, 27), 1, 12, PedFormat::kDigits, false},
    {PedTag(2, 28), 1, 12, PedFormat::kDigits, false},
    {PedTag(2, 29), 6, 6, PedFormat::kDigits, false},
    {PedTag(2, 30), 6, 6, PedFormat::kDigits, false},
    {PedTag(2, 31), 1, 32, PedFormat::kHex, false},
    {PedTag(2, 32), 1, 16, PedFormat::kBytes, false},
    {PedTag(2, 33), 1, 16, PedFormat::kText, false},
    {PedTag(2, 34), 2, 2, PedFormat::kHex, false},
    {PedTag(2, 35), 16, 16, PedFormat::kHex, false},
    {PedTag(2, 36), 12, 12, PedFormat::kLettersDigits, false},
    {PedTag(2, 37), 3, 3, PedFormat::kDigits, true},
    {PedTag(2, 38), 1, 39, PedFormat::kText, false},
    {PedTag(2, 39), 1, 39, PedFormat::kText, false},
    {PedTag(2, 40), 1, 39, PedFormat::kText, false},
    {PedTag(2, 41), 1, 39, PedFormat::kText, false},
    {PedTag(2, 42), 1, 1, PedFormat::kInteger, false},
    {PedTag(2, 43), 1, 12, PedFormat::kDigits, false},
    {PedTag(2, 44), 1, 8, PedFormat::kDigits, false},
    {PedTag(2, 45), 1, 1, PedFormat::kInteger, false},
    {PedTag(2, 46), 1, 3, PedFormat::kDigits, false},
    {PedTag(2, 47), 2, 2, PedFormat::kHex, false},
    {PedTag(2, 48), 1, 26, PedFormat::kText, false},
    {PedTag(2, 49), 1, 12, PedFormat::kDigits, false},
    {PedTag(2, 50), 1, 1, PedFormat::kInteger, false},
    {PedTag(2, 51), 1, 1, PedFormat::kInteger, false},
    {PedTag(2, 52), 1, 16, PedFormat::kText, false},
    {PedTag(2, 53), 8, 8, PedFormat::kLettersDigits, false},
    {PedTag(2, 59), 1, 1, PedFormat::kDigits, false},
    {PedTag(2, 60), 12, 12, PedFormat::kDigits, false},
    {PedTag(2, 61), 1, 16, PedFormat::kText, false},
    {PedTag(2, 62), 8, 8, PedFormat::kDigits, true},
    {PedTag(2, 63), 12, 12, PedFormat::kDigits, true},
    {PedTag(2, 64), 8, 8, PedFormat::kDigits, true},
    {PedTag(2, 65), 12, 12, PedFormat::kDigits, true},
    {PedTag(2, 66), 8, 8, PedFormat::kDigits, true},
    {PedTag(2, 67), 12, 12, PedFormat::kDigits, true},
    {PedTag(2, 68), 8, 8, PedFormat::kDigits, true},
    {PedTag(2, 69), 12, 12, PedFormat::kDigits, true},
    {PedTag(2, 70), 8, 8, PedFormat::kDigits, true},
    {PedTag(2, 71), 12, 12, PedFormat::kDigits, true},
    {PedTag(2, 72), 12, 12, PedFormat::kDigits, true},
    {PedTag(2, 77), 2, 2, PedFormat::kLettersDigits, false},
    {PedTag(2, 80), 2, 409592, PedFormat::kRecordArray, false},
    {PedTag(2, 81), 1, 2, PedFormat::kDigits, false},
    {PedTag(2, 82), 1, 1, PedFormat::kText, false},
    {PedTag(2, 83), 1, 8, PedFormat::kDigits, false},
    {PedTag(2, 84), 1, 1, PedFormat::kInteger, false},
    {PedTag(2, 85), 1, 1, PedFormat::kInteger, false},
    {PedTag(2, 86), 1, 12, PedFormat::kDigits, false},
    {PedTag(2, 87), 1, 1, PedFormat::kInteger, false},
    {PedTag(2, 88), 1, 1, PedFormat::kInteger, false},
    {PedTag(2, 90), 1, 2, PedFormat::kDigits, false},
    {PedTag(2, 91), 1, 1, PedFormat::kInteger, false},
    {PedTag(2, 92), 1, 60, PedFormat::kText, false},
    {PedTag(2, 93), 12, 12, PedFormat::kDigits, true},
    {PedTag(2, 97), 12, 12, PedFormat::kDigits, true},
    {PedTag(2, 98), 11, 19, PedFormat::kText, false},
    {PedTag(2, 99), 6, 6, PedFormat::kText, false},
    {PedTag(2, 100), 1, 1, PedFormat::kInteger, false},
    {PedTag(3, 5), 3, 3, PedFormat::kDigits, true},
    {PedTag(8, 4), 1, 1, PedFormat::kInteger, false},
    {PedTag(9, 6), 1, 10, PedFormat::kDigits, false},
    {PedTag(9, 7), 1, 6, PedFormat::kDigits, false},
    {PedTag(9, 14), 1, 11, PedFormat::kDigits, false},
    {PedTag(9, 15), 0, 50, PedFormat::kText, false},
    {PedTag(9, 16), 1, 6, PedFormat::kDigits, false},
    {PedTag(9, 21), 2, 409592, PedFormat::kRecordArray, false},
    {PedTag(9, 22), 1, 10, PedFormat::kText, false},
    {PedTag(9, 23), 1, 11, PedFormat::kDigits, false},
    {PedTag(9, 24), 1, 11, PedFormat::kDigits, false},
    {PedTag(9, 25), 2, 409592, PedFormat::kRecordArray, false},
    {PedTag(9, 26), 0, 10, PedFormat::kText, false},
    {PedTag(9, 27), 0, 44, PedFormat::kText, false},
    {PedTag(9, 45), 1, 1, PedFormat::kDigits, false},
    {PedTag(9, 46), 1, 1, PedFormat::kDigits, false},
};

// The fields of the records, at their offsets and widths. Integer fields are 1 byte wide; text fields
// one byte wider than their longest value.
// The transaction request, in the order the library sends its elements.
const PedField kTransactionRequest[] = {
    {PedTag(2, 0), 0, 3, true},     {PedTag(2, 1), 3, 13, true},     {PedTag(2, 5), 55, 20, true},
    {PedTag(2, 9), 135, 3, true},   {PedTag(2, 2), 16, 13, false},   {PedTag(2, 3), 29, 13, false},
    {PedTag(2, 4), 42, 13, false},  {PedTag(2, 6), 75, 20, false},   {PedTag(2, 7), 95, 20, false},
    {PedTag(2, 8), 115, 20, false}, {PedTag(2, 38), 138, 40, false}, {PedTag(2, 10), 178, 7, false},
    {PedTag(2, 11), 185, 5, false}, {PedTag(2, 90), 190, 3, false},  {PedTag(2, 12), 193, 3, false},
    {PedTag(2, 13), 196, 9, false}, {PedTag(2, 91), 205, 1, true},   {PedTag(2, 21), 206, 7, false},
};

// The transaction result: 74 fields.
const PedField kTransactionResult[] = {
    {PedTag(2, 0), 0, 3, true},        {PedTag(2, 14), 3, 3, true},        {PedTag(2, 15), 6, 2, false},
    {PedTag(1, 2), 8, 17, true},       {PedTag(2, 16), 25, 13, false},     {PedTag(2, 17), 38, 25, false},
    {PedTag(2, 18), 63, 20, false},    {PedTag(2, 19), 83, 5, false},      {PedTag(2, 20), 88, 5, false},
    {PedTag(2, 21), 93, 7, false},     {PedTag(2, 22), 100, 2, false},     {PedTag(1, 3), 102, 25, false},
    {PedTag(1, 4), 127, 25, false},    {PedTag(1, 5), 152, 25, false},     {PedTag(1, 6), 177, 25, false},
    {PedTag(1, 7), 202, 25, false},    {PedTag(2, 23), 227, 4, false},     {PedTag(2, 24), 231, 1, false},
    {PedTag(2, 25), 232, 4, false},    {PedTag(2, 26), 236, 1, false},     {PedTag(2, 27), 237, 13, false},
    {PedTag(2, 28), 250, 13, false},   {PedTag(2, 29), 263, 7, false},     {PedTag(2, 30), 270, 7, false},
    {PedTag(2, 31), 277, 33, false},   {PedTag(2, 32), 310, 17, false},    {PedTag(2, 33), 327, 17, false},
    {PedTag(1, 8), 344, 17, false},    {PedTag(2, 34), 361, 3, false},     {PedTag(2, 35), 364, 17, false},
    {PedTag(2, 36), 381, 13, false},   {PedTag(2, 10), 394, 7, false},     {PedTag(2, 37), 401, 4, false},
    {PedTag(1, 9), 405, 17, false},    {PedTag(2, 38), 422, 40, false},    {PedTag(2, 39), 462, 40, false},
    {PedTag(2, 40), 502, 40, false},   {PedTag(2, 41), 542, 40, false},    {PedTag(2, 42), 582, 1, true},
    {PedTag(2, 43), 583, 13, false},   {PedTag(2, 44), 596, 9, false},     {PedTag(2, 45), 605, 1, false},
    {PedTag(1, 10), 606, 5, false},    {PedTag(1, 11), 611, 4, false},     {PedTag(1, 12), 615, 4, false},
    {PedTag(1, 13), 619, 1, false},    {PedTag(2, 46), 620, 4, false},     {PedTag(2, 47), 624, 3, false},
    {PedTag(2, 11), 627, 5, false},    {PedTag(2, 90), 632, 3, false},     {PedTag(2, 48), 635, 27, false},
    {PedTag(2, 49), 662, 13, false},   {PedTag(2, 53), 675, 9, false},     {PedTag(2, 13), 684, 9, false},
    {PedTag(2, 52), 693, 17, false},   {PedTag(2, 50), 710, 1, true},      {PedTag(2, 51), 711, 1, true},
    {PedTag(2, 92), 712, 61, false},   {PedTag(2, 93), 773, 13, false},    {PedTag(2, 82), 786, 2, false},
    {PedTag(2, 97), 788, 13, false},   {PedTag(2, 99), 801, 7, false},     {PedTag(2, 100), 808, 1, true},
    {PedTag(9, 45), 809, 2, false},    {PedTag(9, 6), 811, 11, false},     {PedTag(9, 7), 822, 7, false},
    {PedTag(9, 14), 829, 12, false},   {PedTag(1, 71), 841, 71, false},    {PedTag(9, 15), 912, 51, false},
    {PedTag(1, 72), 963, 22, false},   {PedTag(9, 16), 985, 7, false},     {PedTag(9, 46), 992, 2, false},
    {PedTag(9, 21), 995, 3465, false}, {PedTag(9, 25), 4461, 5544, false},
};

// The last-transaction record: 85 fields.
const PedField kLastTransaction[] = {
    {PedTag(2, 0), 0, 3, true},         {PedTag(2, 1), 3, 13, true},      {PedTag(2, 2), 16, 13, false},
    {PedTag(2, 3), 29, 13, false},      {PedTag(2, 4), 42, 13, false},    {PedTag(2, 5), 55, 20, true},
    {PedTag(2, 6), 75, 20, false},      {PedTag(2, 7), 95, 20, false},    {PedTag(2, 8), 115, 20, false},
    {PedTag(2, 9), 135, 3, true},       {PedTag(2, 12), 138, 3, false},   {PedTag(2, 91), 141, 1, false},
    {PedTag(2, 14), 142, 3, true},      {PedTag(2, 15), 145, 2, false},   {PedTag(1, 2), 147, 17, true},
    {PedTag(2, 16), 164, 13, false},    {PedTag(2, 23), 177, 4, false},   {PedTag(2, 17), 181, 25, false},
    {PedTag(2, 18), 206, 20, false},    {PedTag(2, 19), 226, 5, false},   {PedTag(2, 20), 231, 5, false},
    {PedTag(2, 21), 236, 7, false},     {PedTag(2, 22), 243, 2, false},   {PedTag(1, 3), 245, 25, false},
    {PedTag(1, 4), 270, 25, false},     {PedTag(1, 5), 295, 25, false},   {PedTag(1, 6), 320, 25, false},
    {PedTag(1, 7), 345, 25, false},     {PedTag(2, 27), 370, 13, false},  {PedTag(2, 28), 383, 13, false},
    {PedTag(2, 25), 396, 4, false},     {PedTag(2, 26), 400, 1, false},   {PedTag(2, 29), 401, 7, false},
    {PedTag(2, 30), 408, 7, false},     {PedTag(2, 31), 415, 33, false},  {PedTag(2, 32), 448, 17, false},
    {PedTag(2, 33), 465, 17, false},    {PedTag(1, 8), 482, 17, true},    {PedTag(2, 24), 499, 1, false},
    {PedTag(2, 34), 500, 3, false},     {PedTag(2, 35), 503, 17, false},  {PedTag(2, 36), 520, 13, false},
    {PedTag(2, 10), 533, 7, false},     {PedTag(2, 37), 540, 4, false},   {PedTag(1, 9), 544, 17, false},
    {PedTag(2, 38), 561, 40, false},    {PedTag(2, 39), 601, 40, false},  {PedTag(2, 40), 641, 40, false},
    {PedTag(2, 41), 681, 40, false},    {PedTag(2, 43), 721, 13, false},  {PedTag(2, 42), 734, 1, true},
    {PedTag(2, 44), 735, 9, false},     {PedTag(2, 45), 744, 1, false},   {PedTag(1, 10), 745, 5, false},
    {PedTag(1, 11), 750, 4, false},     {PedTag(1, 12), 754, 4, false},   {PedTag(1, 13), 758, 1, false},
    {PedTag(2, 46), 759, 4, false},     {PedTag(2, 47), 763, 3, false},   {PedTag(2, 11), 766, 5, false},
    {PedTag(2, 90), 771, 3, false},     {PedTag(2, 48), 774, 27, false},  {PedTag(2, 49), 801, 13, false},
    {PedTag(2, 53), 814, 9, false},     {PedTag(2, 13), 823, 9, false},   {PedTag(2, 52), 832, 17, false},
    {PedTag(2, 50), 849, 1, true},      {PedTag(2, 51), 850, 1, true},    {PedTag(2, 92), 851, 61, false},
    {PedTag(2, 93), 912, 13, false},    {PedTag(2, 82), 925, 2, false},   {PedTag(2, 97), 927, 13, false},
    {PedTag(2, 99), 940, 7, false},     {PedTag(2, 100), 947, 1, true},   {PedTag(9, 45), 948, 2, false},
    {PedTag(9, 6), 950, 11, false},     {PedTag(9, 7), 961, 7, false},    {PedTag(9, 14), 968, 12, false},
    {PedTag(1, 71), 980, 71, false},    {PedTag(9, 15), 1051, 51, false}, {PedTag(1, 72), 1102, 22, false},
    {PedTag(9, 16), 1124, 7, false},    {PedTag(9, 46), 1131, 2, false},  {PedTag(9, 21), 1134, 3465, false},
    {PedTag(9, 25), 4600, 5544, false},
};

// The settlement result: 32 fields.
const PedField kSettlementResult[] = {
    {PedTag(2, 0), 0, 3, true},      {PedTag(2, 59), 3, 2, true},        {PedTag(2, 60), 5, 13, true},
    {PedTag(2, 61), 18, 17, false},  {PedTag(1, 55), 35, 17, false},     {PedTag(1, 3), 52, 25, false},
    {PedTag(1, 4), 77, 25, false},   {PedTag(1, 5), 102, 25, false},     {PedTag(1, 6), 127, 25, false},
    {PedTag(1, 7), 152, 25, false},  {PedTag(1, 2), 177, 17, true},      {PedTag(1, 8), 194, 17, true},
    {PedTag(1, 11), 211, 4, false},  {PedTag(1, 12), 215, 4, false},     {PedTag(1, 13), 219, 1, false},
    {PedTag(2, 37), 220, 4, true},   {PedTag(1, 9), 224, 17, false},     {PedTag(2, 62), 241, 9, false},
    {PedTag(2, 63), 250, 13, false}, {PedTag(2, 64), 263, 9, false},     {PedTag(2, 65), 272, 13, false},
    {PedTag(2, 66), 285, 9, false},  {PedTag(2, 67), 294, 13, false},    {PedTag(2, 68), 307, 9, false},
    {PedTag(2, 69), 316, 13, false}, {PedTag(2, 70), 329, 9, false},     {PedTag(2, 71), 338, 13, false},
    {PedTag(1, 56), 351, 1, false},  {PedTag(2, 72), 352, 13, false},    {PedTag(1, 57), 365, 1, false},
    {PedTag(2, 88), 366, 1, false},  {PedTag(2, 80), 370, 159600, true},
};

// A settlement entry (2/80): 23 fields.
const PedField kSettlementEntry[] = {
    {PedTag(2, 16), 0, 13, true},    {PedTag(2, 10), 13, 7, true},   {PedTag(2, 83), 20, 9, true},
    {PedTag(2, 9), 29, 3, true},     {PedTag(2, 81), 32, 3, false},  {PedTag(2, 21), 35, 7, false},
    {PedTag(2, 82), 42, 2, false},   {PedTag(2, 84), 44, 1, true},   {PedTag(2, 17), 45, 25, false},
    {PedTag(2, 77), 70, 3, true},    {PedTag(2, 98), 73, 20, false}, {PedTag(2, 15), 93, 2, false},
    {PedTag(2, 23), 95, 4, false},   {PedTag(2, 27), 99, 13, true},  {PedTag(2, 28), 112, 13, false},
    {PedTag(2, 42), 125, 1, true},   {PedTag(3, 5), 126, 4, false},  {PedTag(2, 85), 130, 1, false},
    {PedTag(2, 43), 131, 13, false}, {PedTag(2, 87), 144, 1, false}, {PedTag(2, 86), 145, 13, false},
    {PedTag(2, 44), 158, 9, false},  {PedTag(2, 45), 167, 1, false},
};

// A 35-byte record (9/21): 3 fields.
const PedField kTextNumbersRecord[] = {
    {PedTag(9, 22), 0, 11, false},
    {PedTag(9, 23), 11, 12, false},
    {PedTag(9, 24), 23, 12, false},
};

// A 56-byte record (9/25): 2 fields.
const PedField kTextPairRecord[] = {
    {PedTag(9, 26), 0, 11, false},
    {PedTag(9, 27), 11, 45, false},
};

// Each entry gives the array tag, the width of one record, the number of slots and the record's
// fields. The width times the slots equals the width the containing record gives that array: 35 ×
// 99 = 3465 for 9/21 and 56 × 99 = 5544 for 9/25, both in the result and last-transaction records,
// and 168 × 950 = 159600 for 2/80 in the settlement result. Each record width is also where its
// last field ends, for example 23 + 12 = 35 for kTextNumbersRecord.
const PedArrayLayout kArrays[] = {
    {PedTag(9, 21), 35, 99, kTextNumbersRecord},
    {PedTag(9, 25), 56, 99, kTextPairRecord},
    {PedTag(2, 80), 168, 950, kSettlementEntry},
};

// The Polish letters of ISO 8859-2.
constexpr unsigned char kPolish[] = {161, 163, 166, 172, 175, 177, 179, 182, 188,
                                     191, 198, 202, 209, 211, 230, 234, 241, 243};

// The classes a byte belongs to (the blank and the punctuation among 32-47 belong to two).
std::uint32_t ClassesOf(unsigned char c) {
    // A mask of PedCharClass bits, so one byte can report several classes and be tested against a
    // format's mask with a single AND.
    std::uint32_t classes = 0;
    // Only ASCII letters count here; the accented ISO 8859-2 letters get kClassPolish further down
    // instead.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) classes |= kClassLetters;
    // '-' counts as a digit, so kDigits accepts "-12" and also "1-2", because each byte is checked
    // on its own with no rule about position.
    if ((c >= '0' && c <= '9') || c == '-') classes |= kClassDigits;
    if (c == ' ') classes |= kClassBlank;
    // Bytes 1-31 and 127 are control bytes. Byte 0 is left out here because the next test puts it
    // in kClassOther.
    if ((c < 32 && c != 0) || c == 127) classes |= kClassControl;
    // The range 32-47 also holds the blank and '-', which then carry two classes each. The bytes
    // 0, 147 and 160 are added to this class by value, so a kText value (mask 55, which includes
    // kClassOther) accepts them.
    if ((c >= 32 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126) || c == 0 ||
        c == 147 || c == 160)
        classes |= kClassOther;
    // A linear search of the 18 listed bytes. Any byte of 128 or above that is not in this list
    // and is not 147 or 160 ends with no class at all, and so fits no format below 1024.
    if (std::find(std::begin(kPolish), std::end(kPolish), c) != std::end(kPolish)) classes |= kClassPolish;
    return classes;
}

}  // namespace

// The group is the high 16 bits and the number the low 16. For example, PedTag(2, 14) = 2 × 65536
// + 14 = 131086 is printed as "2/14".
std::string TagName(Tag tag) { return std::to_string(tag >> 16) + "/" + std::to_string(tag & 0xFFFF); }

const PedTagRule* FindTagRule(Tag tag) {
    // lower_bound finds the first rule whose tag is not below the one sought. This works only
    // because kTagRules is sorted by the numeric tag, which means by group and then by number; an
    // entry out of order would make its neighbours unfindable.
    const auto it = std::lower_bound(std::begin(kTagRules), std::end(kTagRules), tag,
                                     [](const PedTagRule& rule, Tag t) { return rule.tag < t; });
    // lower_bound can land on the next larger tag, so the result is used only when the tags are
    // equal. An unknown tag, or one beyond the last rule (9/46), gives nullptr. The pointer refers
    // to the static table and stays valid for the program's lifetime.
    return it != std::end(kTagRules) && it->tag == tag ? &*it : nullptr;
}

bool ConformsTo(PedFormat format, std::string_view value) {
    // Below 1024 the enum value itself is the mask of allowed classes: kDigits 2 is kClassDigits,
    // kLettersDigits 35 = 1 | 2 | 32, and kText 55 = 1 | 2 | 4 | 16 | 32.
    const auto classes = static_cast<std::uint32_t>(format);
    // kHex (1027) must be tested before the general check at or above 1024, which would otherwise
    // accept anything. Only '0'-'9' and the capitals 'A'-'F' pass, so "0a" fails and "0A" passes.
    if (format == PedFormat::kHex)
        return std::all_of(value.begin(), value.end(),
                           [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
    // The remaining kinds, kInteger, kBytes and kRecordArray, put no limit on individual bytes;
    // only the length check in CheckValue bounds them.
    if (classes >= 1024) return true;
    // A byte conforms when it shares at least one class with the mask. Under kLettersDigits, "A-1"
    // passes because '-' is a digit, but a blank fails, since its classes 4 and 16 are outside 35.
    // An empty value passes every format here, because all_of over nothing is true.
    return std::all_of(value.begin(), value.end(),
                       [classes](char c) { return (ClassesOf(static_cast<unsigned char>(c)) & classes) != 0; });
}

std::string CheckValue(const PedTagRule& rule, std::string_view value) {
    // The length comes first, so a format message is only given for a value of allowed length. For
    // example, 2/0 (2 to 2 bytes) given "1" yields "2/0 has 1 bytes, not 2-2". Minimum lengths of
    // 0 (9/15, 9/26, 9/27) let an empty value pass.
    if (value.size() < rule.minLength || value.size() > rule.maxLength)
        return TagName(rule.tag) + " has " + std::to_string(value.size()) + " bytes, not " +
               std::to_string(rule.minLength) + "-" + std::to_string(rule.maxLength);
    // Only the format is named here, not the byte that failed.
    if (!ConformsTo(rule.format, value)) return TagName(rule.tag) + " does not conform to its format";
    // The empty string is the success signal, so callers test for emptiness rather than for a
    // flag.
    return "";
}

// Each span views a static array, so it stays valid for the whole program. The request fields are
// in the order they are sent, not by offset; 2/9 at offset 135 comes before 2/2 at offset 16.
std::span<const PedField> TransactionRequestFields() { return kTransactionRequest; }
// 74 fields, with the two arrays 9/21 and 9/25 at the end.
std::span<const PedField> TransactionResultFields() { return kTransactionResult; }
// 85 fields, the request's fields followed by the result's, with the same two arrays at the end.
std::span<const PedField> LastTransactionFields() { return kLastTransaction; }
// Ends with the mandatory 2/80 array of settlement entries, whose layout comes from
// FindArrayLayout.
std::span<const PedField> SettlementResultFields() { return kSettlementResult; }

// A linear scan is enough for the three entries of kArrays.
const PedArrayLayout* FindArrayLayout(Tag tag) {
    for (const PedArrayLayout& layout : kArrays)
        if (layout.tag == tag) return &layout;
    // Any tag other than 9/21, 9/25 or 2/80 gets nullptr, including tags whose rule has
    // kRecordArray format.
    return nullptr;
}

}  // namespace sim::ped
