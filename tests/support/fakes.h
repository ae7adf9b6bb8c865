/*
 * Declares one fake per platform hook the core calls: opener, event sink, exit request, process
 * list and process starter. Each keeps what it receives behind a mutex, so a test can read the
 * records from its own thread while the core's threads are still calling. TestCore owns one of
 * each fake through shared_ptr and builds a Core that holds the same pointers. Its member order
 * makes the temporary folder exist before the core and outlive it. A test drives the core, then
 * reads what the fakes recorded.
 */
#pragma once
// Recording stand-ins for the host's side of the platform, and a Core in a
// temporary data folder.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/core.h"
#include "platform/memory/memory_credentials.h"

namespace orvane::testing {

// Records URLs and folders as text in a single list, in call order.
class RecordingOpener : public platform::Opener {
public:
    void open_url(const std::string& url) override;
    void open_folder(const std::filesystem::path& folder) override;
    std::vector<std::string> opened() const;
    // When set, every open fails with this text.
    std::optional<std::string> fail_with;

private:
    // Mutable so the const reader can lock it.
    mutable std::mutex mu_;
    std::vector<std::string> opened_;
};

class RecordingEvents : public platform::EventSink {
public:
    // Name and payload are copied at emit time, so later changes by the caller do not show up.
    struct Event {
        std::string name;
        Json payload;
    };
    void emit(std::string_view name, const Json& payload) override;
    std::vector<Event> events() const;

private:
    mutable std::mutex mu_;
    std::vector<Event> events_;
};

// Keeps only the last requested code; an empty code() means no exit was ever requested.
class RecordingExit : public platform::ExitRequest {
public:
    void request_exit(int code) override;
    std::optional<int> code() const;

private:
    mutable std::mutex mu_;
    std::optional<int> code_;
};

// Answers with whatever list the test last gave it through set().
class FakeProcessList : public platform::ProcessList {
public:
    std::vector<std::filesystem::path> paths_in_use() override;
    void set(std::vector<std::filesystem::path> paths);

private:
    std::mutex mu_;
    std::vector<std::filesystem::path> paths_;
};

// Records each requested start and runs nothing.
class RecordingStarter : public platform::ProcessStarter {
public:
    struct Start {
        std::filesystem::path program;
        std::vector<std::string> args;
        std::filesystem::path working_dir;
    };
    void start(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::filesystem::path& working_dir) override;
    std::vector<Start> starts() const;
    // When set, every start throws with this text and records nothing.
    std::optional<std::string> fail_with;

private:
    mutable std::mutex mu_;
    std::vector<Start> starts_;
};

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    // Never empty once the object exists: the constructor throws rather than leave it unset.
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A Core with fakes everywhere and its data folder in a fresh temporary folder.
struct TestCore {
    // The website goes into the core's config; the tests pass the URL of a loopback server.
    explicit TestCore(std::string website = "https://orvane.example");

    // Declared first, so it is constructed before the core and removed only after the core and
    // every fake have been destroyed.
    TempDir temp;
    std::shared_ptr<platform::MemoryCredentialStore> credentials = std::make_shared<platform::MemoryCredentialStore>();
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
    std::shared_ptr<RecordingExit> exit = std::make_shared<RecordingExit>();
    std::shared_ptr<FakeProcessList> processes = std::make_shared<FakeProcessList>();
    std::shared_ptr<RecordingStarter> starter = std::make_shared<RecordingStarter>();
    // Declared last, so it is destroyed first, while the fakes it holds and the temporary folder
    // still exist.
    std::unique_ptr<Core> core;

    // Read from the core's config, so it is valid only after construction and follows any later
    // change to that config.
    std::filesystem::path data_dir() const { return core->config.data_dir; }
};

}  // namespace orvane::testing
