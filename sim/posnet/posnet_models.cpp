#include "sim/posnet/posnet_models.h"

#include <iterator>

#include "sim/posnet/posnet_simulator.h"

namespace sim::posnet {

namespace {

constexpr bool Y = true;
constexpr bool N = false;

// clang-format off
// clang-format off
constexpr ModelRules kModels[] = {
    // model query params unit  7th  unused fixed  pkgchk #w    cash  short#o
    {  1, "#s", "1",  Y,   'Z', N,     N,     N,     Y,    N,    N },
    {  2, "#s", "1",  N,   'Z', N,     N,     N,     Y,    N,    N },
    {  3, "#s", "7",  N,   'Z', N,     N,     N,     Y,    N,    N },
    {  4, "#s", "7",  N,   'G', N,     Y,     N,     Y,    N,    N },
    {  5, "#u", "0",  N,   'Z', Y,     N,     N,     Y,    N,    Y },
    {  6, "#s", "",   N,   'Z', Y,     N,     N,     Y,    N,    N },
    {  7, "#s", "",   N,   'Z', Y,     N,     N,     Y,    N,    N },
    {  8, "#s", "1",  N,   'G', N,     N,     N,     Y,    N,    N },
    {  9, "#s", "7",  Y,   'Z', N,     N,     Y,     N,    N,    N },
    { 10, "#s", "1",  N,   'G', N,     N,     Y,     Y,    N,    N },
    { 11, "#s", "1",  N,   'G', N,     N,     N,     Y,    N,    N },
    { 12, "#s", "0",  N,   'Z', N,     Y,     N,     Y,    N,    N },
    { 13, "#s", "1",  Y,   'G', N,     N,     N,     Y,    N,    N },
    { 14, "#s", "1",  Y,   'G', N,     N,     N,     Y,    N,    N },
    { 15, "#s", "7",  Y,   'Z', N,     N,     Y,     N,    N,    N },
    { 16, "#s", "7",  Y,   'Z', N,     N,     Y,     Y,    N,    N },
    { 17, "#s", "1",  Y,   'G', N,     N,     Y,     Y,    N,    N },
    { 18, "#s", "7",  Y,   'G', N,     N,     N,     Y,    Y,    N },
    { 19, "#s", "1",  Y,   'G', N,     N,     Y,     Y,    N,    N },
    { 20, "#s", "1",  Y,   'G', N,     N,     Y,     Y,    N,    N },
    { 21, "#s", "1",  Y,   'G', N,     N,     Y,     Y,    N,    N },
    { 22, "#s", "1",  Y,   'G', N,     N,     Y,     Y,    N,    N },
    { 23, "#s", "7",  Y,   'G', N,     N,     N,     Y,    Y,    N },
};
// clang-format on
// clang-format on

}  // namespace

bool KnownModel(int model) { return model >= 1 && model <= static_cast<int>(std::size(kModels)); }

const ModelRules& RulesOf(int model) { return kModels[model - 1]; }

// The rates the status reply lists by default: 23, 8, 5 and 0 % in use. Where the host reads 99.99 as
// unused, E and F are listed so; where the host takes E and F as in use (exempt and 0 %), they are
// listed with 0 %; elsewhere only the slots in use are listed. The seventh slot is never listed: the
// host then takes it as the exempt slot (not where the host fixes it as not in use).
std::vector<double> DefaultRates(const ModelRules& rules) {
    if (rules.unusedMark) return {23, 8, 5, 0, PosnetSimulator::kVatUnused, PosnetSimulator::kVatUnused};
    if (rules.fixedTail) return {23, 8, 5, 0, 0, 0};
    return {23, 8, 5, 0};
}

}  // namespace sim::posnet
