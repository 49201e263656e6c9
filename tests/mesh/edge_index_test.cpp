#include "mesh/edge_index.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <unordered_map>
#include <vector>

namespace
{

// Keys and values are fake addresses into two arrays: the index never dereferences them.
struct Pool
{
    std::vector<char> vertexBytes = std::vector<char>(64);
    std::vector<char> edgeBytes = std::vector<char>(4096);

    const Vertex* vertex(int i) const
    {
        return reinterpret_cast<const Vertex*>(vertexBytes.data() + i);
    }
    Edge* edge(int i) { return reinterpret_cast<Edge*>(edgeBytes.data() + i); }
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
    std::uniform_int_distribution<int> edgePick(1, 4000);
    std::uniform_int_distribution<int> action(0, 9);
    for (int step = 0; step < 200000; ++step)
    {
        const EdgeKey key{pool.vertex(vertexPick(random)), pool.vertex(vertexPick(random))};
        const int what = action(random);
        if (what < 4)
        {
            Edge* edge = pool.edge(edgePick(random));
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
                [&](const EdgeKey& k, Edge* e)
                {
                    seen.emplace(k, e);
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
    const EdgeKey forward{pool.vertex(1), pool.vertex(2)};
    const EdgeKey backward{pool.vertex(2), pool.vertex(1)};
    EXPECT_EQ(index.find(forward), nullptr);
    EXPECT_FALSE(index.erase(forward));
    EXPECT_TRUE(index.tryInsert(forward, pool.edge(1)));
    EXPECT_FALSE(index.tryInsert(forward, pool.edge(2)));
    EXPECT_EQ(index.find(forward), pool.edge(1));
    EXPECT_EQ(index.find(backward), nullptr);
    EXPECT_TRUE(index.tryInsert(backward, pool.edge(3)));
    EXPECT_TRUE(index.erase(forward));
    EXPECT_EQ(index.find(forward), nullptr);
    EXPECT_EQ(index.find(backward), pool.edge(3));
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
        std::vector<EdgeKey> keys;
        for (int a = 0; a < 60; ++a)
            for (int b = 0; b < 50; ++b) keys.push_back({pool.vertex(a), pool.vertex(b)});
        for (std::size_t i = 0; i < keys.size(); ++i)
            ASSERT_TRUE(index.tryInsert(keys[i], pool.edge(static_cast<int>(i % 4000))));
        ASSERT_EQ(index.size(), keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i)
            ASSERT_EQ(index.find(keys[i]), pool.edge(static_cast<int>(i % 4000)));
    }
}

}  // namespace
