#include "mesh/vertex_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "mesh/mesh.h"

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

struct Numbering
{
    const char* name;
    int (*id)(int step, std::mt19937& random);
};
const Numbering Numberings[] = {
    {"ascending from 1", [](int step, std::mt19937&) { return step + 1; }},
    {"descending", [](int step, std::mt19937&) { return 3000 - step; }},
    {"random small", [](int, std::mt19937& r) { return static_cast<int>(r() % 500) - 20; }},
    {"sparse", [](int, std::mt19937& r) { return static_cast<int>(r() % 100) * 1000; }},
    {"extreme", [](int step, std::mt19937&) { return step % 2 ? 2147483647 - step : -step; }},
};

// Agrees with a std::map through random runs over numberings of each kind a file may use:
// ascending from 0 or 1, descending, negative, and sparse with large gaps, with repeats and
// erasures throughout, so that the array grows over entries the map already held.
TEST(VertexIndexTest, MatchesAnOrderedMapUnderRandomUse)
{
    std::vector<char> bytes(1000);
    for (const Numbering& numbering : Numberings)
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

// The live vertices of each id agree with a multimap while vertices come and go under every
// kind of numbering, repeated ids among them, and while the entries of the same ids are made
// and erased beside them: the cost upkeep finds its edges through these lists.
TEST(VertexIndexTest, LiveVerticesOfEachIdFollowAdditionsAndRemovals)
{
    for (const Numbering& numbering : Numberings)
    {
        SCOPED_TRACE(numbering.name);
        VertexIndex index;
        std::vector<std::unique_ptr<Vertex>> live;
        std::multimap<int, const Vertex*> oracle;
        std::mt19937 random(5);
        const auto expectSame = [&]
        {
            for (const auto& [id, unused] : oracle)
            {
                std::multiset<const Vertex*> walked;
                for (const Vertex* v = index.firstLive(id); v != nullptr; v = index.nextLive(v))
                    walked.insert(v);
                const auto [first, last] = oracle.equal_range(id);
                std::multiset<const Vertex*> expected;
                for (auto it = first; it != last; ++it) expected.insert(it->second);
                ASSERT_EQ(walked, expected) << "id " << id;
            }
        };
        for (int step = 0; step < 3000; ++step)
        {
            auto vertex = std::make_unique<Vertex>();
            // Every third vertex repeats the id of one made before.
            vertex->id = step % 3 == 2 && !live.empty() ? live[random() % live.size()]->id
                                                        : numbering.id(step, random);
            index.addLive(vertex.get());
            if (random() % 2 == 0)
                index.emplace(vertex->id, vertex.get());
            oracle.emplace(vertex->id, vertex.get());
            live.push_back(std::move(vertex));
            if (random() % 3 == 0)
            {
                const std::size_t gone = random() % live.size();
                Vertex* v = live[gone].get();
                index.removeLive(v);
                index.erase(v->id);
                const auto [first, last] = oracle.equal_range(v->id);
                oracle.erase(
                    std::find_if(first, last, [v](const auto& e) { return e.second == v; }));
                EXPECT_EQ(index.find(v->id), nullptr);
                live.erase(live.begin() + static_cast<std::ptrdiff_t>(gone));
            }
            if (step % 250 == 0)
                expectSame();
        }
        expectSame();
        for (const auto& v : live) index.removeLive(v.get());
        for (const auto& [id, unused] : oracle) EXPECT_EQ(index.firstLive(id), nullptr);
    }
}

}  // namespace
