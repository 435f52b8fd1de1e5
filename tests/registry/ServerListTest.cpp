#include "registry/ServerList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Returns a new record on each call, so the tests can compare pointers and tell apart two records
// that share a name.
ServerRecordPtr Named(const std::string& name, const std::string& address = "") {
    auto r = std::make_shared<ServerRecord>();
    r->serverName = name;
    r->address = address;
    return r;
}

TEST(ServerList, GetNextWalksInOrderAndWraps) {
    ServerList list;
    EXPECT_EQ(list.GetNext(nullptr), nullptr);
    const auto a = Named("a");
    const auto b = Named("b");
    const auto c = Named("c");
    EXPECT_EQ(list.Add(a), 1);
    list.Add(b);
    list.Add(c);
    EXPECT_EQ(list.GetNext(nullptr), a);
    EXPECT_EQ(list.GetNext(a), b);
    EXPECT_EQ(list.GetNext(b), c);
    EXPECT_EQ(list.GetNext(c), a);
}

TEST(ServerList, GetNextWithOneRecordReturnsIt) {
    ServerList list;
    const auto a = Named("a");
    list.Add(a);
    ServerRecordPtr turn;
    for (int i = 0; i < 3; ++i) {
        turn = list.GetNext(turn);
        EXPECT_EQ(turn, a);
    }
}

TEST(ServerList, GetNextAfterRemovedRecordRestartsAtFirst) {
    ServerList list;
    const auto a = Named("a");
    const auto b = Named("b");
    list.Add(a);
    list.Add(b);
    EXPECT_EQ(list.Remove(b), 1);
    EXPECT_TRUE(b->removed);
    // A record that has left the list gives null rather than the first record. Walkers must
    // therefore accept null from a list that is not empty; passing that null back starts again at
    // the front.
    ServerRecordPtr turn = list.GetNext(b);
    EXPECT_EQ(turn, nullptr);
    EXPECT_EQ(list.GetNext(turn), a);
}

// The walk finds a record's place directly; removals in the middle, records added again and
// records of another list must not lead it astray.
TEST(ServerList, WalkKeepsListOrderAcrossRemovalsAndAdds) {
    ServerList list;
    // Keeps the records at fixed indexes, r[0] for "a" to r[4] for "e", whatever happens to their
    // places in the list.
    std::vector<ServerRecordPtr> r;
    for (const char* name : {"a", "b", "c", "d", "e"}) {
        r.push_back(Named(name));
        list.Add(r.back());
    }
    // The generation must differ after a removal and after an add, so a caller can compare two
    // values to notice a change.
    uint64_t generation = list.Generation();
    EXPECT_EQ(list.Remove(r[1]), 1);
    EXPECT_NE(list.Generation(), generation);
    EXPECT_EQ(list.GetNext(r[0]), r[2]);
    EXPECT_EQ(list.GetNext(r[2]), r[3]);
    EXPECT_EQ(list.GetNext(r[4]), r[0]);
    list.Remove(r[0]);
    // The list is now c d e, so the walk wraps from "e" to "c", the new front.
    EXPECT_EQ(list.GetNext(r[4]), r[2]);
    EXPECT_EQ(list.GetNext(r[3]), r[4]);
    generation = list.Generation();
    // A record that was removed may be added again; it goes to the end, not back to its old place
    // after "a".
    list.Add(r[1]); // c d e b
    EXPECT_NE(list.Generation(), generation);
    EXPECT_EQ(list.GetNext(r[4]), r[1]);
    EXPECT_EQ(list.GetNext(r[1]), r[2]);
    EXPECT_TRUE(list.Contains(r[1].get()));
    EXPECT_FALSE(list.Contains(r[0].get()));
    EXPECT_EQ(list.GetNext(r[0]), nullptr);

    ServerList other;
    const auto stranger = Named("x"); // first in its own list, where c is first in this one
    other.Add(stranger);
    EXPECT_FALSE(list.Contains(stranger.get()));
    EXPECT_EQ(list.GetNext(stranger), nullptr);
    EXPECT_EQ(list.Remove(stranger), 0);
    std::vector<std::string> names;
    for (const ServerRecordPtr& record : list.Snapshot()) {
        names.push_back(record->serverName);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"c", "d", "e", "b"}));
}

TEST(ServerList, RemoveUnlinksOnlyListedRecords) {
    ServerList list;
    const auto a = Named("a");
    const auto stranger = Named("x");
    list.Add(a);
    EXPECT_EQ(list.Remove(stranger), 0);
    // A failed removal must leave the flag alone, because the record may still belong to another
    // list.
    EXPECT_FALSE(stranger->removed);
    EXPECT_EQ(list.Remove(a), 1);
    EXPECT_EQ(list.Remove(a), 0);
    EXPECT_EQ(list.Size(), 0u);
}

TEST(ServerList, LookupsAreExact) {
    ServerList list;
    const auto a = Named("Cam", "10.0.0.1");
    const auto b = Named("Cam", "10.0.0.2");
    list.Add(a);
    list.Add(b);
    // Both records are called "Cam"; the one added first is found.
    EXPECT_EQ(list.FindByName("Cam"), a);
    EXPECT_EQ(list.FindByName("cam"), nullptr);
    EXPECT_EQ(list.FindByAddress("10.0.0.2"), b);
    EXPECT_EQ(list.FindByAddress("10.0.0.3"), nullptr);
}

ServerUserFields Renamed(const ServerRecordPtr& record, const std::string& name) {
    ServerUserFields fields = GetUserFields(*record);
    fields.serverName = name;
    return fields;
}

// The name index follows adds, renames and removals; a name held twice (a file may hold it
// twice) gives the first of its records in list order, and the next one once that one goes.
TEST(ServerList, NameIndexFollowsRenamesRemovalsAndDuplicates) {
    ServerList list;
    const auto a = Named("dup");
    const auto b = Named("b");
    const auto c = Named("dup");
    const auto d = Named("d");
    for (const auto& r : {a, b, c, d}) {
        list.Add(r);
    }
    EXPECT_EQ(list.FindByName("dup"), a);

    // A rename to a name held later in the list goes in at its place in list order.
    list.SetUserFields(*d, Renamed(d, "b"));
    EXPECT_EQ(d->serverName, "b");
    EXPECT_EQ(list.FindByName("d"), nullptr);
    EXPECT_EQ(list.FindByName("b"), b);
    list.SetUserFields(*a, Renamed(a, "b"));
    EXPECT_EQ(list.FindByName("b"), a);
    EXPECT_EQ(list.FindByName("dup"), c);
    EXPECT_EQ(list.Remove(a), 1);
    EXPECT_EQ(list.FindByName("b"), b);
    EXPECT_EQ(list.Remove(b), 1);
    EXPECT_EQ(list.FindByName("b"), d);

    // The name a removed record had is found no more, even when it is renamed after.
    EXPECT_EQ(list.Remove(c), 1);
    EXPECT_EQ(list.FindByName("dup"), nullptr);
    list.SetUserFields(*c, Renamed(c, "c"));
    EXPECT_EQ(list.FindByName("c"), nullptr);
    // Added again under its new name.
    list.Add(c);
    EXPECT_EQ(list.FindByName("c"), c);

    list.DeleteAll();
    EXPECT_EQ(list.FindByName("b"), nullptr);
    EXPECT_EQ(list.FindByName("c"), nullptr);
}

// Remove All's batch: the listed ones go in one pass, order and lookups of the rest stay.
TEST(ServerList, RemovingManyKeepsTheRestInOrder) {
    ServerList list;
    std::vector<ServerRecordPtr> records;
    for (int i = 0; i < 6; ++i) {
        records.push_back(Named("s" + std::to_string(i % 3)));
        list.Add(records.back());
    }
    const auto stranger = Named("s1");
    // Records 0 and 4 twice over, and one that was never listed.
    EXPECT_EQ(list.Remove({records[0], records[4], records[0], stranger, records[4]}), 2u);
    EXPECT_TRUE(records[0]->removed);
    EXPECT_TRUE(records[4]->removed);
    EXPECT_FALSE(stranger->removed);
    EXPECT_EQ(list.Snapshot(),
              (std::vector<ServerRecordPtr>{records[1], records[2], records[3], records[5]}));
    EXPECT_EQ(list.FindByName("s0"), records[3]);
    EXPECT_EQ(list.FindByName("s1"), records[1]);
    EXPECT_EQ(list.GetNext(records[3]), records[5]);
    EXPECT_EQ(list.GetNext(records[5]), records[1]);
    EXPECT_EQ(list.Remove(std::vector<ServerRecordPtr>{records[0]}), 0u);
}

TEST(ServerList, FindBySessionIgnoresNegativeHandles) {
    ServerList list;
    const auto a = Named("a");
    const auto b = Named("b");
    a->session = -1;
    b->session = 42;
    list.Add(a);
    list.Add(b);
    // Record "a" does hold -1, yet the search must not return it: a negative handle never counts
    // as a match.
    EXPECT_EQ(list.FindBySession(-1), nullptr);
    EXPECT_EQ(list.FindBySession(42), b);
    EXPECT_EQ(list.FindBySession(7), nullptr);
}

TEST(ServerList, DeleteAllMarksRecordsThatHoldersStillUse) {
    ServerList list;
    ServerRecordPtr held = Named("a");
    list.Add(held);
    list.Add(Named("b"));
    // The result is 1 although two records were deleted, so it is not a count.
    EXPECT_EQ(list.DeleteAllAndReturn(), 1);
    EXPECT_EQ(list.Size(), 0u);
    EXPECT_TRUE(held->removed);
    EXPECT_EQ(held->serverName, "a");
    // The list has dropped its reference, which leaves this pointer as the sole owner.
    EXPECT_EQ(held.use_count(), 1);
}

// Workers walk the list and look up sessions while the UI thread adds and removes records.
TEST(ServerList, WorkersWalkWhileTheListChanges) {
    ServerList list;
    for (int i = 0; i < 8; ++i) {
        list.Add(Named("s" + std::to_string(i)));
    }
    std::atomic<bool> stop{false};
    std::atomic<long> turns{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w) {
        workers.emplace_back([&] {
            // Each worker has its own position. When its record is removed, the next turn yields
            // null and the one after that starts at the front.
            ServerRecordPtr turn;
            while (!stop) {
                turn = list.GetNext(turn);
                if (turn) {
                    turn->lastPollTick = turn->lastPollTick + 1;
                    list.FindBySession(turn->session);
                }
                ++turns;
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        auto r = Named("n" + std::to_string(i));
        r->session = i + 1;
        list.Add(r);
        // Looks for a record that is still listed up to round 16 and gone from round 17 on, so
        // both hits and misses run beside the workers.
        list.FindByName("n" + std::to_string(i / 2));
        // Removes the front record, so each round adds one and drops one and the size returns to
        // 8.
        list.Remove(list.GetNext(nullptr));
    }
    // On a loaded machine the workers may not have had a turn yet.
    while (turns.load() == 0) {
        std::this_thread::yield();
    }
    // Must come before the joins, as the workers loop until they see it.
    stop = true;
    for (std::thread& t : workers) {
        t.join();
    }
    EXPECT_EQ(list.Size(), 8u);
    EXPECT_GT(turns, 0);
}

} // namespace
