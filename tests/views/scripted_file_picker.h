#pragma once

#include "views/file_picker.h"

#include <deque>
#include <vector>

namespace aurelin::testing {

// Answers each panel with the next scripted path (nothing: the user cancels) and keeps the
// requests it was shown.
class ScriptedFilePicker : public FilePicker {
public:
    std::deque<std::optional<QString>> answers;
    std::vector<SaveRequest> saveRequests;
    std::vector<OpenRequest> openRequests;

    std::optional<QString> savePath(QWidget*, const SaveRequest& request) override
    {
        saveRequests.push_back(request);
        return next();
    }
    std::optional<QString> openPath(QWidget*, const OpenRequest& request) override
    {
        openRequests.push_back(request);
        return next();
    }

private:
    std::optional<QString> next()
    {
        if (answers.empty()) {
            return std::nullopt;
        }
        std::optional<QString> answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

} // namespace aurelin::testing
