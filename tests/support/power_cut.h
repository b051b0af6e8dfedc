// A disk as a power cut sees it: what each file's bytes were at its last
// sync and are now, which names are durable and which name changes are
// pending since the directory's last sync; and every state a power cut may
// leave of it. Shared by the crash simulations over the store's primitives
// and over the system calls a real run makes.
//
// What survives a power cut, on both platforms as their documents promise
// no more: syncing a file makes its data durable, not its name; syncing its
// directory makes every name change made there durable. Name changes not
// yet synced survive in order: any prefix of them, as a journaling file
// system commits them. Data not yet synced may come back as it was at the
// last sync, as written, or torn: each byte the old or the new one, zero
// or stale bytes beyond the old length (the length kept without the data),
// the length the old or the new one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vantorel::test {

struct Inode {
    std::string data;    // as the running program sees it
    std::string synced;  // as of its last sync
    bool private_copy = false;
    std::int64_t modified = 0;
};

// One name change, made in one step: each name set to an inode, or to 0
// for removed.
using NameChange = std::vector<std::pair<std::string, std::uint64_t>>;

struct Disk {
    std::map<std::uint64_t, Inode> inodes;
    std::map<std::string, std::uint64_t> names;          // as the running program sees them
    std::map<std::string, std::uint64_t> durable_names;  // as a power cut leaves them for sure
    std::vector<NameChange> pending;                     // made since, in order
    std::uint64_t next_inode = 1;
    std::int64_t clock = 1;

    static void Apply(std::map<std::string, std::uint64_t>& names, const NameChange& change) {
        for (const auto& [name, inode] : change) {
            if (inode == 0) {
                names.erase(name);
            } else {
                names[name] = inode;
            }
        }
    }
    void Change(const NameChange& change) {
        Apply(names, change);
        pending.push_back(change);
    }
    void CommitNames() {
        for (const NameChange& change : pending) Apply(durable_names, change);
        pending.clear();
    }
    int Links(std::uint64_t inode) const {
        int links = 0;
        for (const auto& entry : names) links += entry.second == inode;
        return links;
    }
};


// What an inode's bytes may be after a power cut.
inline std::vector<std::string> DataAfterPowerCut(const Inode& inode) {
    if (inode.data == inode.synced) return {inode.data};
    // Past the synced length a grown file may show zeros or, on file
    // systems that expose old blocks (ext4 data=writeback, no journal),
    // whatever the disk held there before.
    auto torn = [&](std::size_t length, std::size_t new_up_to, char stale = '\0') {
        std::string bytes(length, stale);
        for (std::size_t i = 0; i < length; ++i) {
            if (i < new_up_to && i < inode.data.size()) {
                bytes[i] = inode.data[i];
            } else if (i < inode.synced.size()) {
                bytes[i] = inode.synced[i];
            }
        }
        return bytes;
    };
    std::set<std::string> states = {inode.synced, inode.data, torn(inode.data.size(), 0),
                                    torn(inode.data.size(), inode.data.size() / 2),
                                    torn(inode.synced.size(), inode.data.size() / 2),
                                    torn(inode.data.size(), 0, '#'),
                                    torn(inode.data.size(), inode.data.size() / 2, '#')};
    return {states.begin(), states.end()};
}

// Every disk a power cut at this point may leave: all of it durable.
inline std::vector<Disk> PowerCutStates(const Disk& disk) {
    std::vector<Disk> states;
    std::map<std::string, std::uint64_t> names = disk.durable_names;
    for (std::size_t kept = 0;; ++kept) {
        // The inodes these names reach, each with every state its data may
        // be in.
        std::vector<std::uint64_t> reached;
        for (const auto& entry : names) {
            if (std::find(reached.begin(), reached.end(), entry.second) == reached.end())
                reached.push_back(entry.second);
        }
        std::vector<std::vector<std::string>> choices;
        for (std::uint64_t number : reached) choices.push_back(DataAfterPowerCut(disk.inodes.at(number)));
        std::vector<std::size_t> pick(reached.size(), 0);
        for (;;) {
            Disk state;
            state.names = state.durable_names = names;
            state.next_inode = disk.next_inode;
            state.clock = disk.clock + 1;
            for (std::size_t i = 0; i < reached.size(); ++i) {
                Inode inode = disk.inodes.at(reached[i]);
                inode.data = inode.synced = choices[i][pick[i]];
                state.inodes[reached[i]] = inode;
            }
            states.push_back(std::move(state));
            std::size_t i = 0;
            while (i < pick.size() && ++pick[i] == choices[i].size()) pick[i++] = 0;
            if (i == pick.size()) break;
        }
        if (kept == disk.pending.size()) break;
        Disk::Apply(names, disk.pending[kept]);
    }
    return states;
}


}  // namespace vantorel::test
