/*
 * Walks a FlatBuffers buffer by byte offsets, without parsing it up front. Calls start at
 * RootTable, whose result is handed to the field readers; these find a field through FieldOffset
 * and the table's vtable, and use Follow to get to sub-tables, vectors and strings. Offset 0 means
 * absent, and reading a field of an absent table gives the fallback or an empty result, so lookups
 * can be chained.
 */
#include "tools/netconv/flatbuffer_view.h"

#include <cstring>

#include "tools/netconv/conversion_error.h"

namespace netconv {

void FlatBufferView::Require(size_t offset, size_t count) const {
  // Written with a subtraction, because offset + count could wrap around for a huge count and pass
  // the test.
  if (offset > size_ || count > size_ - offset) {
    throw ConversionError("flatbuffer: read of " + std::to_string(count) + " bytes at " + std::to_string(offset) +
                          " runs past the end of the " + std::to_string(size_) + "-byte file");
  }
}

uint32_t FlatBufferView::ReadU32(size_t offset) const {
  Require(offset, 4);
  const uint8_t* p = data_ + offset;
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

uint16_t FlatBufferView::ReadU16(size_t offset) const {
  Require(offset, 2);
  return static_cast<uint16_t>(data_[offset] | data_[offset + 1] << 8);
}

size_t FlatBufferView::Follow(size_t offset) const {
  // A stored offset counts from its own position: the value 12 at byte 100 names byte 112.
  const size_t target = offset + ReadU32(offset);
  Require(target, 4);  // every referenced object starts with at least a 32-bit word
  return target;
}

size_t FlatBufferView::RootTable() const { return Follow(0); }

size_t FlatBufferView::FieldOffset(size_t table, int index) const {
  if (table == 0) return 0;
  // The table's first word is the signed distance back to its vtable, which may also lie after the
  // table, hence the signed 64-bit arithmetic.
  const int64_t vtable = static_cast<int64_t>(table) - static_cast<int32_t>(ReadU32(table));
  if (vtable < 0) throw ConversionError("flatbuffer: vtable before the start of the file");
  const size_t vt = static_cast<size_t>(vtable);
  const uint16_t vtableBytes = ReadU16(vt);
  // Two 16-bit sizes precede the entries, so field 3 has its entry at byte 4 + 6 = 10. A vtable
  // that ends before the entry does not store the field, which then counts as absent.
  const size_t entry = 4 + 2 * static_cast<size_t>(index);
  if (entry + 2 > vtableBytes) return 0;
  const uint16_t fieldOffset = ReadU16(vt + entry);
  return fieldOffset == 0 ? 0 : table + fieldOffset;
}

int32_t FlatBufferView::I32(size_t table, int index, int32_t fallback) const {
  const size_t at = FieldOffset(table, index);
  return at == 0 ? fallback : static_cast<int32_t>(ReadU32(at));
}

uint32_t FlatBufferView::U32(size_t table, int index, uint32_t fallback) const {
  const size_t at = FieldOffset(table, index);
  return at == 0 ? fallback : ReadU32(at);
}

int8_t FlatBufferView::I8(size_t table, int index, int8_t fallback) const {
  return static_cast<int8_t>(U8(table, index, static_cast<uint8_t>(fallback)));
}

uint8_t FlatBufferView::U8(size_t table, int index, uint8_t fallback) const {
  const size_t at = FieldOffset(table, index);
  if (at == 0) return fallback;
  Require(at, 1);
  return data_[at];
}

size_t FlatBufferView::Table(size_t table, int index) const {
  const size_t at = FieldOffset(table, index);
  return at == 0 ? 0 : Follow(at);
}

FlatBufferView::Vector FlatBufferView::VectorField(size_t table, int index, size_t elementSize) const {
  const size_t at = FieldOffset(table, index);
  if (at == 0) return {};
  const size_t vector = Follow(at);
  Vector v{vector + 4, ReadU32(vector)};
  // Dividing keeps a huge count from overflowing a product. Follow has checked the count word, so
  // v.start is at most size_ and the subtraction cannot wrap.
  if (elementSize != 0 && v.count > (size_ - v.start) / elementSize) {
    throw ConversionError("flatbuffer: vector of " + std::to_string(v.count) + " elements runs past the end");
  }
  return v;
}

std::vector<size_t> FlatBufferView::TableVector(size_t table, int index) const {
  const Vector v = VectorField(table, index, 4);
  std::vector<size_t> tables(v.count);
  // An element holds an offset relative to itself, not to the vector's start.
  for (uint32_t i = 0; i < v.count; ++i) tables[i] = Follow(v.start + 4 * size_t{i});
  return tables;
}

std::vector<int32_t> FlatBufferView::I32Vector(size_t table, int index) const {
  const Vector v = VectorField(table, index, 4);
  std::vector<int32_t> values(v.count);
  for (uint32_t i = 0; i < v.count; ++i) values[i] = static_cast<int32_t>(ReadU32(v.start + 4 * size_t{i}));
  return values;
}

std::string FlatBufferView::String(size_t table, int index) const {
  // An absent string gives start 0 and count 0, which Bytes accepts, and so an empty string.
  const Vector v = VectorField(table, index, 1);
  const uint8_t* bytes = Bytes(v.start, v.count);
  return std::string(reinterpret_cast<const char*>(bytes), v.count);
}

const uint8_t* FlatBufferView::Bytes(size_t offset, size_t count) const {
  Require(offset, count);
  return data_ + offset;
}

}  // namespace netconv
