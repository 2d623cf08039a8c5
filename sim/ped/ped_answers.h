// The PED's side of an exchange, apart from the transport: the checks of a request and the values of
// the answers. Used by the simulator only.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "sim/ped/ped_message.h"
#include "sim/ped/ped_simulator.h"

namespace sim::ped {

using FieldValues = std::map<Tag, std::string>;

// Which request a header announces on a port; std::nullopt with the reason in note when the port
// does not take it (or the version or the length is wrong for it).
std::optional<PedOperation> CheckHeader(const PedSimulatorConfig& config, std::uint16_t port, const PedHeader& header,
                                        std::string& note);
// The checks of a request's elements; "" when they pass, else why not.
std::string CheckElements(PedOperation operation, const PedElements& elements);

// A value that fills a field of the width, conforming to the tag's rule; seed sets records apart.
std::string Filler(Tag tag, std::size_t width, std::size_t seed = 0);
// Digits without their leading zeros ("0" for none left).
std::string WithoutLeadingZeros(const std::string& digits);

// The elements of an answer laid out by its record's fields from the values the PED has (made-up
// values for the fields it has none for), shaped by the script. Arrays are taken from values when
// there, else built by makeArray when the script asks for records. omitUnknown: fields the PED has
// no value of are left out instead of made up.
PedElements LayOut(std::span<const PedField> fields, const FieldValues& values, const PedAnswerScript& script,
                   bool omitUnknown);
// A record array of count records made up for its layout (seed from 1), announced as the script says.
std::string MakeArray(const PedArrayLayout& layout, std::size_t count, const PedAnswerScript& script,
                      const std::vector<FieldValues>& known = {});
// The whole answer on the wire: header and body shaped by the script (duplicates, extras, padding,
// the header's fields).
std::string WireAnswer(std::uint16_t requestType, PedElements elements, const PedAnswerScript& script);

}  // namespace sim::ped
