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
    // The answers of the panels that allow several files.
    std::deque<std::optional<QStringList>> multipleAnswers;
    std::vector<SaveRequest> saveRequests;
    std::vector<OpenRequest> openRequests;
    std::vector<OpenRequest> multipleOpenRequests;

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

    std::optional<QStringList> openPaths(QWidget*, const OpenRequest& request) override
    {
        multipleOpenRequests.push_back(request);
        if (multipleAnswers.empty()) {
            return std::nullopt;
        }
        std::optional<QStringList> answer = multipleAnswers.front();
        multipleAnswers.pop_front();
        return answer;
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
