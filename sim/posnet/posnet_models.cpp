#include "sim/posnet/posnet_models.h"

#include <iterator>

#include "sim/posnet/posnet_simulator.h"

namespace sim::posnet {

namespace {

constexpr bool Y = true;
constexpr bool N = false;

using M = NewerRules::Marks;
constexpr M K = M::Keep;
constexpr M M9 = M::Marks9999;
constexpr M M1 = M::Marks101;

// clang-format off
constexpr NewerRules kNewer[] = {
    // model 2#X marks 7th   fixEF desc  dlim nlim  inv   1addr $z    16    wtail numpkg list  NIP
    {  8,    Y,  M1,   N,    N,    N,    160, 40,   N,    N,    N,    N,    N,    N,     N,    N },
    {  9,    N,  K,    N,    Y,    N,    160, 40,   N,    N,    N,    N,    N,    N,     N,    N },
    { 10,    Y,  M9,   N,    N,    N,    160, 40,   N,    N,    N,    N,    N,    N,     N,    N },
    { 11,    Y,  M9,   N,    N,    N,    160, 40,   N,    N,    N,    N,    N,    N,     N,    N },
    { 13,    Y,  M1,   N,    N,    N,    160, 40,   N,    N,    N,    N,    N,    Y,     Y,    N },
    { 14,    Y,  M1,   N,    N,    N,    160, 40,   N,    N,    N,    N,    Y,    Y,     N,    N },
    { 15,    N,  K,    N,    Y,    N,    160, 40,   N,    N,    N,    N,    N,    N,     N,    N },
    { 16,    Y,  M1,   Y,    N,    Y,     25, 40,   Y,    N,    N,    Y,    Y,    N,     Y,    N },
    { 17,    Y,  M9,   N,    N,    N,    160, 40,   Y,    N,    Y,    N,    N,    N,     Y,    N },
    { 18,    Y,  M1,   Y,    N,    Y,    160, 40,   Y,    N,    Y,    N,    N,    N,     Y,    N },
    { 19,    Y,  M9,   N,    N,    Y,    160, 60,   Y,    N,    Y,    N,    N,    N,     Y,    N },
    { 20,    Y,  M9,   N,    N,    Y,    160, 60,   Y,    Y,    Y,    N,    N,    N,     Y,    N },
    { 21,    Y,  M9,   N,    N,    Y,    160, 40,   Y,    Y,    Y,    N,    N,    N,     Y,    N },
    { 22,    Y,  M9,   N,    N,    Y,    160, 60,   Y,    Y,    Y,    N,    N,    N,     Y,    N },
    { 23,    Y,  M1,   Y,    N,    N,    160, 40,   N,    N,    N,    N,    N,    N,     Y,    Y },
};

constexpr const NewerRules* Newer(int model) {
    for (const NewerRules& r : kNewer)
        if (r.model == model) return &r;
    return nullptr;
}

// The status query: "#s" with "23" where the newer reply comes back; models 9 and 15 keep "7".
constexpr ModelRules kModels[] = {
    // model query params unit  7th  unused fixed  pkgchk #w    cash  short#o newer
    {  1, "#s", "1",  Y,   'Z', N,     N,     N,     Y,    N,    N, Newer(1) },
    {  2, "#s", "1",  N,   'Z', N,     N,     N,     Y,    N,    N, Newer(2) },
    {  3, "#s", "7",  N,   'Z', N,     N,     N,     Y,    N,    N, Newer(3) },
    {  4, "#s", "7",  N,   'G', N,     Y,     N,     Y,    N,    N, Newer(4) },
    {  5, "#u", "0",  N,   'Z', Y,     N,     N,     Y,    N,    Y, Newer(5) },
    {  6, "#s", "",   N,   'Z', Y,     N,     N,     Y,    N,    N, Newer(6) },
    {  7, "#s", "",   N,   'Z', Y,     N,     N,     Y,    N,    N, Newer(7) },
    {  8, "#s", "23", N,   'G', N,     N,     N,     Y,    N,    N, Newer(8) },
    {  9, "#s", "7",  Y,   'Z', N,     N,     Y,     N,    N,    N, Newer(9) },
    { 10, "#s", "23", N,   'G', N,     N,     Y,     Y,    N,    N, Newer(10) },
    { 11, "#s", "23", N,   'G', N,     N,     N,     Y,    N,    N, Newer(11) },
    { 12, "#s", "0",  N,   'Z', N,     Y,     N,     Y,    N,    N, Newer(12) },
    { 13, "#s", "23", Y,   'G', N,     N,     N,     Y,    N,    N, Newer(13) },
    { 14, "#s", "23", Y,   'G', N,     N,     N,     Y,    N,    N, Newer(14) },
    { 15, "#s", "7",  Y,   'Z', N,     N,     Y,     N,    N,    N, Newer(15) },
    { 16, "#s", "23", Y,   'Z', N,     N,     Y,     Y,    N,    N, Newer(16) },
    { 17, "#s", "23", Y,   'G', N,     N,     Y,     Y,    N,    N, Newer(17) },
    { 18, "#s", "23", Y,   'G', N,     N,     N,     Y,    Y,    N, Newer(18) },
    { 19, "#s", "23", Y,   'G', N,     N,     Y,     Y,    N,    N, Newer(19) },
    { 20, "#s", "23", Y,   'G', N,     N,     Y,     Y,    N,    N, Newer(20) },
    { 21, "#s", "23", Y,   'G', N,     N,     Y,     Y,    N,    N, Newer(21) },
    { 22, "#s", "23", Y,   'G', N,     N,     Y,     Y,    N,    N, Newer(22) },
    { 23, "#s", "23", Y,   'G', N,     N,     N,     Y,    Y,    N, Newer(23) },
};
// clang-format on

}  // namespace

bool KnownModel(int model) { return model >= 1 && model <= static_cast<int>(std::size(kModels)); }

const ModelRules& RulesOf(int model) { return kModels[model - 1]; }

// The rates the status reply lists by default: 23, 8, 5 and 0 % in use. Where the host reads 99.99 as
// unused, E and F are listed so; where the host takes E and F as in use (exempt and 0 %), they are
// listed with 0 % (also on 9 and 15, whose newer host fixes E and F so); elsewhere only the slots in use are listed. The seventh slot is never listed: the
// host then takes it as the exempt slot (not where the host fixes it as not in use). The newer reply
// lists all seven slots with the model's markers: E and F not in use, the seventh exempt.
std::vector<double> DefaultRates(const ModelRules& rules) {
    if (rules.newer && rules.newer->marks == NewerRules::Marks::Marks101) return {23, 8, 5, 0, 101, 101, 100};
    if (rules.newer && rules.newer->marks == NewerRules::Marks::Marks9999) return {23, 8, 5, 0, 99.99, 99.99, 98.99};
    if (rules.unusedMark) return {23, 8, 5, 0, PosnetSimulator::kVatUnused, PosnetSimulator::kVatUnused};
    if (rules.fixedTail || (rules.newer && rules.newer->fixedEF)) return {23, 8, 5, 0, 0, 0};
    return {23, 8, 5, 0};
}

}  // namespace sim::posnet
