// The eVoucher (4) and fleet-card (2) applications: the statuses of their answers and the text of a
// decrypted coupon.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace junomat {

// Status of a final eVoucher message, of a cryptographic operation and of a final fleet message.
int EvStatus(const std::u16string& code);
int EvCryptoStatus(const std::u16string& code);
int UtaStatus(const std::u16string& code);

// Whether an eVoucher status leaves the transaction pending (waiting for confirm or cancel).
bool EvSetsPending(int status);

// The coupon bytes as text: two characters a byte, high half first, each '0' plus its value; at most
// limit characters.
std::u16string CouponText(const std::vector<std::uint8_t>& bytes, std::size_t limit);

}  // namespace junomat
