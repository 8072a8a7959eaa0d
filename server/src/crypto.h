// Small cryptographic helpers over OpenSSL: random tokens, digests, password hashing and
// comparisons that take the same time whatever the input.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace kds {

std::string random_bytes(size_t n);
// base64url without padding, as used for tokens and PKCE values.
std::string base64url(std::string_view bytes);
std::string random_token(size_t bytes = 32);
std::string random_uuid();
std::string sha256(std::string_view data);
std::string hex(std::string_view bytes);
std::string sha256_hex(std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view data);
// PBKDF2-HMAC-SHA256, 32 bytes of output.
std::string pbkdf2(std::string_view password, std::string_view salt, int iterations);
// Compares two secrets in time independent of where they differ (and of their lengths).
bool constant_time_equal(std::string_view a, std::string_view b);

} // namespace kds
