#include "mesh/small_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace
{

// Values are fake addresses: the list never dereferences them.
int* Fake(std::vector<int>& cells, std::size_t i)
{
    return cells.data() + i;
}

// A list as a vertex holds it, with a field of the owner in the room after its size.
struct ListOwner
{
    [[no_unique_address]] SmallList<int*, 6> list;
    int guard = 12345;
};
static_assert(sizeof(ListOwner) == sizeof(SmallList<int*, 6>));

// Agrees with a std::vector through random runs of what a vertex does to its lists: attach one
// at a time, take in a removed vertex's list at the end, erase every copy of an element (a
// face that repeats a corner stands twice), and empty the list; runs long enough to spill to
// the heap and grow there, and short enough to stay in place. The owner's field beside it
// stays as it was.
TEST(SmallListTest, KeepsOrderAndContentsLikeAVector)
{
    std::vector<int> cells(64);
    std::mt19937 random(4);
    for (int trial = 0; trial < 300; ++trial)
    {
        ListOwner owner;
        SmallList<int*, 6>& list = owner.list;
        std::vector<int*> model;
        const int steps = static_cast<int>(random() % 80);
        for (int step = 0; step < steps; ++step)
        {
            const unsigned what = random() % 10;
            if (what < 6)
            {
                int* item = Fake(cells, random() % 20);
                list.push_back(item);
                model.push_back(item);
            }
            else if (what < 8)
            {
                std::vector<int*> more(random() % 9);
                for (int*& item : more) item = Fake(cells, random() % 20);
                list.append(more.data(), more.data() + more.size());
                model.insert(model.end(), more.begin(), more.end());
            }
            else if (what < 9)
            {
                int* gone = Fake(cells, random() % 20);
                list.eraseAll(gone);
                std::erase(model, gone);
            }
            else if (random() % 4 == 0)
            {
                list.clear();
                model.clear();
            }
            ASSERT_EQ(std::vector<int*>(list.begin(), list.end()), model) << "trial " << trial;
            ASSERT_EQ(owner.guard, 12345) << "trial " << trial;
        }
        ASSERT_EQ(list.size(), model.size());
        ASSERT_EQ(list.empty(), model.empty());
        EXPECT_TRUE(std::equal(list.rbegin(), list.rend(), model.rbegin(), model.rend()));
        for (std::size_t i = 0; i < model.size(); ++i) EXPECT_EQ(list[i], model[i]);
    }
}

// Agrees with a std::vector through random refills as the neighbour-id cache makes them: write a
// list of some length, then cut it to the part kept; lengths cross the in-place limit both ways
// and grow and shrink within a cell, so that every move between the two places and every reuse
// of a cell is taken.
TEST(SmallIdListTest, RefillsLikeAVector)
{
    struct Owner
    {
        [[no_unique_address]] SmallIdList<6> list;
        bool flags[2] = {true, true};
    };
    static_assert(sizeof(Owner) == sizeof(SmallIdList<6>));
    std::mt19937 random(7);
    Owner owner;
    SmallIdList<6>& list = owner.list;
    std::vector<int> model;
    for (int trial = 0; trial < 2000; ++trial)
    {
        const std::size_t length = random() % 4 == 0 ? random() % 60 : random() % 10;
        int* ids = list.overwrite(length);
        model.resize(length);
        for (std::size_t i = 0; i < length; ++i) ids[i] = model[i] = static_cast<int>(random());
        const std::size_t kept = length == 0 ? 0 : random() % (length + 1);
        list.truncate(kept);
        model.resize(kept);
        ASSERT_EQ(list.size(), model.size()) << "trial " << trial;
        ASSERT_EQ(std::vector<int>(list.begin(), list.end()), model) << "trial " << trial;
        ASSERT_TRUE(std::ranges::equal(list.ids(), model)) << "trial " << trial;
        ASSERT_TRUE(owner.flags[0] && owner.flags[1]) << "trial " << trial;
    }
}

}  // namespace
