#pragma once

#include <cassert>
#include <cstddef>
#include <iterator>

#include "mesh/record_pool.h"

// An intrusive doubly linked list of records in insertion order. The mesh keeps its faces,
// vertices, edges and split records in these so that a collapse can unlink any record in O(1)
// while every walk still sees creation order. A record derives from ListHook<Record> and can be
// in at most one RecordList at a time. The list does not own what it links; the Mesh does. The
// records live in the cells of record_pool.h.
template <class T>
struct ListHook : PooledRecord
{
    // Both none while the record is in no list; the first record of a list has no listPrev.
    T* listPrev = nullptr;
    T* listNext = nullptr;
};

template <class T>
class RecordList
{
public:
    class iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T*;
        using difference_type = std::ptrdiff_t;
        using pointer = T* const*;
        using reference = T* const&;

        iterator() = default;
        explicit iterator(T* node) : node_(node) {}
        T* operator*() const { return node_; }
        iterator& operator++()
        {
            node_ = node_->listNext;
            return *this;
        }
        iterator operator++(int)
        {
            iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const iterator& other) const = default;

    private:
        T* node_ = nullptr;
    };

    RecordList() = default;
    RecordList(const RecordList&) = delete;
    RecordList& operator=(const RecordList&) = delete;

    iterator begin() const { return iterator(head_); }
    iterator end() const { return iterator(nullptr); }
    T* front() const { return head_; }
    T* back() const { return tail_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    void push_back(T* record)
    {
        assert(record != nullptr && !holds(record));
        assert(record->listPrev == nullptr && record->listNext == nullptr);
        record->listPrev = tail_;
        record->listNext = nullptr;
        if (tail_ != nullptr)
            tail_->listNext = record;
        else
            head_ = record;
        tail_ = record;
        ++size_;
    }

    // Unlinks the record if it is in this list; a record that is not linked is left alone, so
    // removing twice is harmless (a record is in a list at most once).
    void remove(T* record)
    {
        if (record == nullptr || !holds(record))
            return;
        if (record->listPrev != nullptr)
            record->listPrev->listNext = record->listNext;
        else
            head_ = record->listNext;
        if (record->listNext != nullptr)
            record->listNext->listPrev = record->listPrev;
        else
            tail_ = record->listPrev;
        record->listPrev = record->listNext = nullptr;
        --size_;
    }

    // Whether the record is linked here, given that it is linked into no other list: a linked
    // record has a predecessor or is the first.
    bool holds(const T* record) const { return record->listPrev != nullptr || head_ == record; }

    // Forgets every link without touching the records (they may already be freed).
    void clear()
    {
        head_ = tail_ = nullptr;
        size_ = 0;
    }

private:
    T* head_ = nullptr;
    T* tail_ = nullptr;
    std::size_t size_ = 0;
};
