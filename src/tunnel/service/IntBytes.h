#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tunnel {

// Integers as big-endian bytes, as the TCP relay writes a datagram's length.
// Examples: BytesToIntS({FF FE}) = -2; BytesToIntS({FF FF FF}) = 16777215
// (three bytes read as four with a zero in front); IntToBytes(1500, 2) =
// 05 DC; IntToBytes(1500, 3) = 00 00 05 DC (width 3 gives four bytes).
// Nothing allocates on success, so both fit the per-packet path.

// A signed value of 1, 2, 3 or 4 big-endian bytes; `error` is empty on success.
struct IntFromBytes
{
    std::int32_t value = 0;
    std::string error;
};

// The low bits of a number as 1, 2 or 4 big-endian bytes; `error` is empty on
// success, and then bytes() holds them.
struct BytesFromInt
{
    std::array<std::uint8_t, 4> data {};
    std::size_t size = 0;
    std::string error;
    std::span<const std::uint8_t> bytes() const { return std::span<const std::uint8_t>(data).first(size); }
};

// 1 byte as signed 8-bit, 2 as signed 16-bit, 3 (a zero byte put in front)
// or 4 as signed 32-bit, each widened with its sign. Any other length fails
// with "BytesToInt bytes lenth is invaild!".
IntFromBytes BytesToIntS(std::span<const std::uint8_t> bytes);

// Width 1: the low 8 bits; 2: the low 16 bits; 3 or 4: the low 32 bits as
// four bytes. Any other width fails with "IntToBytes b param is invaild".
BytesFromInt IntToBytes(std::int64_t n, int width);

} // namespace tunnel
