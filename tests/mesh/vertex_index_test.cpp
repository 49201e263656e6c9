#include "mesh/vertex_index.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

namespace
{

// Values are fake addresses: the index never dereferences them.
Vertex* FakeVertex(std::vector<char>& bytes, int i)
{
    return reinterpret_cast<Vertex*>(bytes.data() + i);
}

void ExpectSame(const VertexIndex& index, const std::map<int, Vertex*>& oracle)
{
    ASSERT_EQ(index.size(), oracle.size());
    const std::map<int, Vertex*> walked(index.begin(), index.end());
    ASSERT_EQ(walked, oracle);
    for (const auto& [id, vertex] : oracle) ASSERT_EQ(index.find(id), vertex);
}

// Agrees with a std::map through random runs over numberings of each kind a file may use:
// ascending from 0 or 1, descending, negative, and sparse with large gaps, with repeats and
// erasures throughout, so that the array grows over entries the map already held.
TEST(VertexIndexTest, MatchesAnOrderedMapUnderRandomUse)
{
    std::vector<char> bytes(1000);
    struct Numbering
    {
        const char* name;
        int (*id)(int step, std::mt19937& random);
    };
    const Numbering numberings[] = {
        {"ascending from 1", [](int step, std::mt19937&) { return step + 1; }},
        {"descending", [](int step, std::mt19937&) { return 3000 - step; }},
        {"random small", [](int, std::mt19937& r) { return static_cast<int>(r() % 500) - 20; }},
        {"sparse", [](int, std::mt19937& r) { return static_cast<int>(r() % 100) * 1000; }},
        {"extreme", [](int step, std::mt19937&) { return step % 2 ? 2147483647 - step : -step; }},
    };
    for (const Numbering& numbering : numberings)
    {
        SCOPED_TRACE(numbering.name);
        VertexIndex index;
        std::map<int, Vertex*> oracle;
        std::mt19937 random(11);
        for (int step = 0; step < 3000; ++step)
        {
            const int id = numbering.id(step, random);
            Vertex* vertex = FakeVertex(bytes, static_cast<int>(random() % 1000));
            index.emplace(id, vertex);
            oracle.emplace(id, vertex);
            if (random() % 4 == 0)
            {
                const int gone = numbering.id(static_cast<int>(random() % (step + 1)), random);
                index.erase(gone);
                oracle.erase(gone);
            }
            const int probe = static_cast<int>(random() % 4000) - 100;
            const auto expected = oracle.find(probe);
            ASSERT_EQ(index.find(probe), expected == oracle.end() ? nullptr : expected->second);
            if (step % 500 == 0)
                ExpectSame(index, oracle);
        }
        ExpectSame(index, oracle);
        index.clear();
        EXPECT_TRUE(index.empty());
        EXPECT_EQ(index.find(1), nullptr);
    }
}

}  // namespace
