#pragma once

#include <cstddef>

// Storage for the records of meshes (vertices, edges, faces, split records): cells of a few
// sizes cut from large blocks, with a free list per size. A large mesh has millions of records
// of under a hundred bytes, and the general allocator would add a header and a rounding to
// each. Records of the same cell size share one free list, so that the faces and edges a
// shrink destroys make room for the split records it writes. Blocks are kept for later records
// and never given back. Safe to call from any thread.
//
// Under AddressSanitizer every record is an allocation of its own, so that a use after free is
// caught however soon its cell would have been reused.

// The size of the cells of faces, edges and split records: other storage that a shrink makes,
// the rows of split rings and the lists of vertices that outgrow their place, takes at least
// this much, so that it fits the cells of the faces and edges the shrink destroys.
inline constexpr std::size_t SmallRecordBytes = 80;

// The bytes of the cell that a record of size bytes takes.
constexpr std::size_t RecordCellBytes(std::size_t size)
{
    return (size + 15) / 16 * 16;
}

// A cell of at least size bytes, aligned for any record; sizes beyond the largest cell come
// from the general allocator.
void* AllocateRecord(std::size_t size);
// Gives back a cell that AllocateRecord returned for the same size.
void FreeRecord(void* cell, std::size_t size) noexcept;

// Derived from by each record type, so that new and delete of the record use the cells.
struct PooledRecord
{
    static void* operator new(std::size_t size) { return AllocateRecord(size); }
    static void operator delete(void* cell, std::size_t size) noexcept { FreeRecord(cell, size); }
};
