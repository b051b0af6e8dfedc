// The store's file operations with one chosen call failing: the k-th call of
// one kind fails the way a full disk or a lost device would make it fail.
// Every call is counted, so tests can also tell how often the disk was read.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "store/store_files.h"

namespace vantorel::test {

enum class Call {
    kRead, kFacts, kVersion, kWriteNew, kWriteInPlace, kReplace, kReplaceSync, kSyncDirectory,
    kBeside, kRemove, kLock, kFlush
};

inline const char* CallName(Call call) {
    switch (call) {
        case Call::kRead: return "Read";
        case Call::kFacts: return "Facts";
        case Call::kVersion: return "Version";
        case Call::kWriteNew: return "WriteNew";
        case Call::kWriteInPlace: return "WriteInPlace";
        case Call::kLock: return "Lock";
        case Call::kReplace: return "Replace";
        case Call::kReplaceSync: return "ReplaceSync";
        case Call::kSyncDirectory: return "SyncDirectory";
        case Call::kBeside: return "Beside";
        case Call::kRemove: return "Remove";
        case Call::kFlush: return "Flush";
    }
    return "?";
}

inline constexpr Call kEveryCall[] = {Call::kRead,          Call::kFacts,   Call::kVersion,    Call::kWriteNew,
                                      Call::kWriteInPlace,  Call::kReplace, Call::kReplaceSync, Call::kSyncDirectory,
                                      Call::kBeside,        Call::kRemove,  Call::kLock,       Call::kFlush};

// What the test sets and reads; shared with the FaultyStoreFiles given to
// the store.
struct Faults {
    bool armed = false;
    Call call = Call::kRead;
    int countdown = 0;  // the k-th call of that kind fails
    bool fired = false;
    std::string fired_on;  // the path the failed call was given, where it has one
    std::map<Call, int> counts;

    void Arm(Call which, int k) {
        armed = true;
        call = which;
        countdown = k;
        fired = false;
    }
    bool Hit(Call which, const std::string& path = "") {
        ++counts[which];
        if (!armed || fired || which != call || --countdown > 0) return false;
        fired = true;
        fired_on = path;
        return true;
    }
};

class FaultyStoreFiles final : public store::StoreFiles {
public:
    FaultyStoreFiles(std::unique_ptr<store::StoreFiles> inner, Faults& faults)
        : inner_(std::move(inner)), faults_(faults) {}

    std::string Resolve(const std::string& path) override { return inner_->Resolve(path); }

    store::FileStatus Read(const std::string& path, std::string& content, store::FileFacts& facts) override {
        if (faults_.Hit(Call::kRead)) return store::FileStatus::kFailed;
        return inner_->Read(path, content, facts);
    }
    store::FileStatus Facts(const std::string& path, store::FileFacts& facts) override {
        if (faults_.Hit(Call::kFacts)) return store::FileStatus::kFailed;
        return inner_->Facts(path, facts);
    }
    bool Version(const std::string& path, store::FileVersion& version) override {
        if (faults_.Hit(Call::kVersion)) return false;
        return inner_->Version(path, version);
    }
    store::FileStatus WriteNew(const std::string& target, store::NewKind kind,
                               const std::vector<std::string_view>& pieces, store::NewFile& made) override {
        if (faults_.Hit(Call::kWriteNew)) {
            // The disk filled up half-way: a torn new file is left for the
            // caller to remove.
            std::string_view half = pieces.empty() ? "" : pieces[0].substr(0, pieces[0].size() / 2);
            const store::FileStatus status = inner_->WriteNew(target, kind, {half}, made);
            return status == store::FileStatus::kExists ? status : store::FileStatus::kFailed;
        }
        return inner_->WriteNew(target, kind, pieces, made);
    }
    store::FileStatus WriteInPlace(const std::string& path, const std::vector<std::string_view>& pieces,
                                   const store::FileVersion* expected) override {
        if (faults_.Hit(Call::kWriteInPlace, path)) {
            // Cut short half-way: the first half of the new bytes over the
            // old ones, which go on after it.
            std::string torn, old;
            for (std::string_view piece : pieces) torn += piece;
            store::FileFacts ignored;
            inner_->Read(path, old, ignored);
            torn.resize(torn.size() / 2);
            if (old.size() > torn.size()) torn += old.substr(torn.size());
            inner_->WriteInPlace(path, {torn}, expected);
            return store::FileStatus::kFailed;
        }
        return inner_->WriteInPlace(path, pieces, expected);
    }
    bool SyncDirectory(const std::string& path) override {
        if (faults_.Hit(Call::kSyncDirectory)) return false;
        return inner_->SyncDirectory(path);
    }
    store::FileStatus Replace(const store::NewFile& replacement, const std::string& target,
                              const store::FileVersion* expected) override {
        if (faults_.Hit(Call::kReplace)) return store::FileStatus::kFailed;
        const store::FileStatus status = inner_->Replace(replacement, target, expected);
        // The replacement happened; only its durability is in doubt.
        if (faults_.Hit(Call::kReplaceSync) && status == store::FileStatus::kDone)
            return store::FileStatus::kUnsynced;
        return status;
    }
    std::vector<std::string> Beside(const std::string& target, const std::string& mark) override {
        if (faults_.Hit(Call::kBeside)) return {};
        return inner_->Beside(target, mark);
    }
    bool Remove(const std::string& path, const store::FileId& id) override {
        if (faults_.Hit(Call::kRemove)) return false;
        return inner_->Remove(path, id);
    }
    store::FileStatus Lock(const std::string& target, std::unique_ptr<store::Hold>& held) override {
        if (faults_.Hit(Call::kLock)) return store::FileStatus::kFailed;
        return inner_->Lock(target, held);
    }
    int Pause(int milliseconds) override { return inner_->Pause(milliseconds); }
    void Flush(const std::string& target) override {
        if (faults_.Hit(Call::kFlush)) return;
        inner_->Flush(target);
    }
    std::uint64_t Seed() override { return inner_->Seed(); }

private:
    std::unique_ptr<store::StoreFiles> inner_;
    Faults& faults_;
};

}  // namespace vantorel::test
