// Read-only access to a FlatBuffers buffer: tables through their vtables,
// vectors, strings and scalars. Every read is checked against the buffer, so
// that a truncated or corrupted file gives a ConversionError, never a read
// outside the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace netconv {

class FlatBufferView {
 public:
  FlatBufferView(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // A table is named by the offset of its start; 0 stands for "absent".
  size_t RootTable() const;

  // Offset of field `index` of `table`, or 0 when the table does not store it.
  size_t FieldOffset(size_t table, int index) const;

  bool HasField(size_t table, int index) const { return FieldOffset(table, index) != 0; }

  // Scalars of a field, or the schema's default when the field is absent.
  int32_t I32(size_t table, int index, int32_t fallback) const;
  uint32_t U32(size_t table, int index, uint32_t fallback) const;
  int8_t I8(size_t table, int index, int8_t fallback) const;
  uint8_t U8(size_t table, int index, uint8_t fallback) const;

  // Sub-table of a field, or 0 when absent.
  size_t Table(size_t table, int index) const;

  struct Vector {
    size_t start = 0;  // offset of the first element
    uint32_t count = 0;
  };
  // Vector of a field whose elements are `elementSize` bytes; empty when absent.
  Vector VectorField(size_t table, int index, size_t elementSize) const;
  std::vector<size_t> TableVector(size_t table, int index) const;
  std::vector<int32_t> I32Vector(size_t table, int index) const;
  std::string String(size_t table, int index) const;

  const uint8_t* Bytes(size_t offset, size_t count) const;

 private:
  void Require(size_t offset, size_t count) const;
  uint32_t ReadU32(size_t offset) const;
  uint16_t ReadU16(size_t offset) const;
  size_t Follow(size_t offset) const;  // target of the uoffset stored at `offset`

  const uint8_t* data_;
  size_t size_;
};

}  // namespace netconv
