#include "mesh/edge_index.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>
#include <unordered_map>
#include <vector>

#include "mesh/mesh.h"

namespace
{

// The ends are fake addresses, which the index only compares; the edges are records whose ends
// are the keys they are entered under, as the index requires.
struct Pool
{
    std::vector<char> vertexBytes = std::vector<char>(64);
    std::deque<Edge> edges;

    Vertex* vertex(int i) { return reinterpret_cast<Vertex*>(vertexBytes.data() + i); }
    EdgeKey key(int a, int b) { return {vertex(a), vertex(b)}; }
    // A new edge with the ends of key.
    Edge* edge(const EdgeKey& key)
    {
        Edge& e = edges.emplace_back();
        e.v0 = const_cast<Vertex*>(key.first);
        e.v1 = const_cast<Vertex*>(key.second);
        return &e;
    }
};

struct KeyHash
{
    std::size_t operator()(const EdgeKey& key) const
    {
        return std::hash<const void*>()(key.first) * 31 + std::hash<const void*>()(key.second);
    }
};

// Agrees with a std::unordered_map through a long random run of inserts, erases and lookups
// over few enough keys that probe runs overlap, wrap and break up under erasure.
TEST(EdgeIndexTest, MatchesAStandardMapUnderRandomUse)
{
    Pool pool;
    EdgeIndex index;
    std::unordered_map<EdgeKey, Edge*, KeyHash> oracle;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> vertexPick(0, 40);
    std::uniform_int_distribution<int> action(0, 9);
    for (int step = 0; step < 200000; ++step)
    {
        const EdgeKey key = pool.key(vertexPick(random), vertexPick(random));
        const int what = action(random);
        if (what < 4)
        {
            Edge* edge = pool.edge(key);
            ASSERT_EQ(index.tryInsert(key, edge), oracle.emplace(key, edge).second);
        }
        else if (what < 8)
        {
            ASSERT_EQ(index.erase(key), oracle.erase(key) == 1);
        }
        const auto expected = oracle.find(key);
        ASSERT_EQ(index.find(key), expected == oracle.end() ? nullptr : expected->second);
        ASSERT_EQ(index.size(), oracle.size());
        if (step % 5000 == 0)
        {
            std::map<EdgeKey, Edge*> seen;
            index.forEach(
                [&](Edge* e)
                {
                    seen.emplace(EdgeKey{e->v0, e->v1}, e);
                    return true;
                });
            const std::map<EdgeKey, Edge*> expectedAll(oracle.begin(), oracle.end());
            ASSERT_EQ(seen, expectedAll);
            for (const auto& [k, e] : oracle) ASSERT_EQ(index.find(k), e);
        }
    }
}

TEST(EdgeIndexTest, KeysAreDirectedAndAnInsertKeepsTheExistingEntry)
{
    Pool pool;
    EdgeIndex index;
    const EdgeKey forward = pool.key(1, 2);
    const EdgeKey backward = pool.key(2, 1);
    Edge* first = pool.edge(forward);
    Edge* twin = pool.edge(forward);
    Edge* reverse = pool.edge(backward);
    EXPECT_EQ(index.find(forward), nullptr);
    EXPECT_FALSE(index.erase(forward));
    EXPECT_TRUE(index.tryInsert(forward, first));
    EXPECT_FALSE(index.tryInsert(forward, twin));
    EXPECT_EQ(index.find(forward), first);
    EXPECT_EQ(index.find(backward), nullptr);
    EXPECT_TRUE(index.tryInsert(backward, reverse));
    EXPECT_TRUE(index.erase(forward));
    EXPECT_EQ(index.find(forward), nullptr);
    EXPECT_EQ(index.find(backward), reverse);
    index.clear();
    EXPECT_TRUE(index.empty());
    EXPECT_EQ(index.find(backward), nullptr);
}

// Entries entered after a reserve, and across the regrowths without one, all stay findable.
TEST(EdgeIndexTest, KeepsEveryEntryThroughGrowth)
{
    Pool pool;
    for (const std::size_t reserved : {std::size_t{0}, std::size_t{3000}})
    {
        SCOPED_TRACE(reserved);
        EdgeIndex index;
        index.reserve(reserved);
        std::vector<Edge*> edges;
        for (int a = 0; a < 60; ++a)
            for (int b = 0; b < 50; ++b) edges.push_back(pool.edge(pool.key(a, b)));
        for (Edge* e : edges) ASSERT_TRUE(index.tryInsert({e->v0, e->v1}, e));
        ASSERT_EQ(index.size(), edges.size());
        for (Edge* e : edges) ASSERT_EQ(index.find({e->v0, e->v1}), e);
    }
}

}  // namespace
