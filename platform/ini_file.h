// The INI store bound to one file.
#pragma once

#include <memory>
#include <string>

#include "../tool/platform_api.h"

namespace vantorel {

class TIniFile final : public TCustomIniFile {
public:
    explicit TIniFile(std::string file_name);
    ~TIniFile() override;

    void EraseSection(const std::string& section) override;
    void UpdateFile() override;

    // What the platform side keeps between calls.
    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace vantorel
