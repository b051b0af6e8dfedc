// The store's file operations with one chosen call failing: the k-th call of
// one kind fails the way a full disk or a lost device would make it fail.
// Every call is counted, so tests can also tell how often the disk was read.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "store/store_files.h"

namespace vantorel::test {

// Kinds of store file operation that Faults can count and fail, one for each method of
// FaultyStoreFiles that can fail; Resolve, Unlock and Seed have none.
enum class Call {
    kRead, kVersion, kWriteNew, kWriteInPlace, kReplace, kSyncReplacement, kSyncDirectory,
    kBeside, kRemove, kLock, kFlush
};

// Printable name of a kind. The switch covers every enumerator, so "?" comes back only for a value
// outside the enum.
inline const char* CallName(Call call) {
    switch (call) {
        case Call::kRead: return "Read";
        case Call::kVersion: return "Version";
        case Call::kWriteNew: return "WriteNew";
        case Call::kWriteInPlace: return "WriteInPlace";
        case Call::kLock: return "Lock";
        case Call::kReplace: return "Replace";
        case Call::kSyncReplacement: return "SyncReplacement";
        case Call::kSyncDirectory: return "SyncDirectory";
        case Call::kBeside: return "Beside";
        case Call::kRemove: return "Remove";
        case Call::kFlush: return "Flush";
    }
    return "?";
}

// All eleven kinds, so a test can fail each one in turn.
inline constexpr Call kEveryCall[] = {Call::kRead,    Call::kVersion,         Call::kWriteNew,
                                      Call::kWriteInPlace, Call::kReplace, Call::kSyncReplacement,
                                      Call::kSyncDirectory,
                                      Call::kBeside,  Call::kRemove,          Call::kLock,
                                      Call::kFlush};

// What the test sets and reads; shared with the store's FaultyStoreFiles.
struct Faults {
    // While false, Hit still counts calls but fails none.
    bool armed = false;
    Call call = Call::kRead;
    int countdown = 0;  // the k-th call of that kind fails
    bool fired = false;
    // Calls seen per kind, including the one that fails, counted whether armed or not; Arm does
    // not reset them.
    std::map<Call, int> counts;

    // Re-arming clears fired, so one Faults object can serve several runs. A k of 1 or less fails
    // the very next call of that kind.
    void Arm(Call which, int k) {
        armed = true;
        call = which;
        countdown = k;
        fired = false;
    }
    // Counts first, then fails. Example: after Arm(kRemove, 3), the first two Remove calls bring
    // countdown to 2 and 1 and pass, and the third reaches 0 and fails. Calls after that pass
    // because fired is set. Calls of other kinds never touch countdown.
    bool Hit(Call which) {
        ++counts[which];
        if (!armed || fired || which != call || --countdown > 0) return false;
        fired = true;
        return true;
    }
};

class FaultyStoreFiles final : public store::StoreFiles {
public:
    // The inner operations are owned here. Faults is held by reference and must outlive this
    // object.
    FaultyStoreFiles(std::unique_ptr<store::StoreFiles> inner, Faults& faults)
        : inner_(std::move(inner)), faults_(faults) {}

    // Uncounted and never failed.
    std::string Resolve(const std::string& path) override { return inner_->Resolve(path); }

    store::FileStatus Read(const std::string& path, std::string& content, store::FileFacts& facts) override {
        if (faults_.Hit(Call::kRead)) return store::FileStatus::kFailed;
        return inner_->Read(path, content, facts);
    }
    bool Version(const std::string& path, store::FileVersion& version) override {
        if (faults_.Hit(Call::kVersion)) return false;
        return inner_->Version(path, version);
    }
    store::FileStatus WriteNew(const std::string& new_path, const std::string& target, store::NewFile kind,
                               const std::vector<std::string_view>& pieces) override {
        // The inner call's result is ignored: half of the first piece really reaches the disk, yet
        // kFailed is reported. With no pieces, an empty write still happens.
        if (faults_.Hit(Call::kWriteNew)) {
            // The disk filled up half-way: a torn new file is left for the
            // caller to remove.
            std::string_view half = pieces.empty() ? "" : pieces[0].substr(0, pieces[0].size() / 2);
            inner_->WriteNew(new_path, target, kind, {half});
            return store::FileStatus::kFailed;
        }
        return inner_->WriteNew(new_path, target, kind, pieces);
    }
    store::FileStatus WriteInPlace(const std::string& target, const std::vector<std::string_view>& pieces,
                                   const store::FileVersion* expected) override {
        // expected is passed on, so the inner call still checks the version before the torn write.
        if (faults_.Hit(Call::kWriteInPlace)) {
            // Cut short half-way: the file is torn.
            std::string_view half = pieces.empty() ? "" : pieces[0].substr(0, pieces[0].size() / 2);
            inner_->WriteInPlace(target, {half}, expected);
            return store::FileStatus::kFailed;
        }
        return inner_->WriteInPlace(target, pieces, expected);
    }
    bool SyncDirectory(const std::string& path) override {
        if (faults_.Hit(Call::kSyncDirectory)) return false;
        return inner_->SyncDirectory(path);
    }
    store::FileStatus Replace(const std::string& new_path, const std::string& target,
                              const store::FileVersion* expected) override {
        if (faults_.Hit(Call::kReplace)) return store::FileStatus::kFailed;
        return inner_->Replace(new_path, target, expected);
    }
    // The inner sync runs before the count, so a hit turns an actual success into false.
    bool SyncReplacement(const std::string& target) override {
        // The replacement happened; only its durability is in doubt.
        const bool synced = inner_->SyncReplacement(target);
        return !faults_.Hit(Call::kSyncReplacement) && synced;
    }
    std::vector<std::string> Beside(const std::string& target, const std::string& mark) override {
        // A hit looks like finding no files at all, not like an error.
        if (faults_.Hit(Call::kBeside)) return {};
        return inner_->Beside(target, mark);
    }
    bool Remove(const std::string& path) override {
        if (faults_.Hit(Call::kRemove)) return false;
        return inner_->Remove(path);
    }
    bool Lock(const std::string& target) override {
        if (faults_.Hit(Call::kLock)) return false;
        return inner_->Lock(target);
    }
    // Unlock cannot be failed, so a lock once taken is always released.
    void Unlock() override { inner_->Unlock(); }
    // With no status to return, a hit just skips the flush.
    void Flush(const std::string& target) override {
        if (faults_.Hit(Call::kFlush)) return;
        inner_->Flush(target);
    }
    // The seed comes straight from the inner operations.
    std::uint64_t Seed() override { return inner_->Seed(); }

private:
    std::unique_ptr<store::StoreFiles> inner_;
    Faults& faults_;
};

}  // namespace vantorel::test
