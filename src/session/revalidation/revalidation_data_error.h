#pragma once

#include "base/app_error.h"

#include <QString>

namespace aurelin {

// A revalidation record that could not be encoded, decoded or saved. The user sees a Chinese
// sentence; the decoder's or the system's own words stay in detail() for the debug log.
class RevalidationDataError : public AppError {
public:
    enum class Case { encodingFailed, decodingFailed, folderFailed, writeFailed };

    [[nodiscard]] static RevalidationDataError encodingFailed(QString detail)
    {
        return {Case::encodingFailed, {}, std::move(detail)};
    }
    // fileName: the name shown to the user, e.g. "baseline.json".
    [[nodiscard]] static RevalidationDataError decodingFailed(QString fileName, QString detail)
    {
        return {Case::decodingFailed, std::move(fileName), std::move(detail)};
    }
    [[nodiscard]] static RevalidationDataError folderFailed(QString path, QString detail)
    {
        return {Case::folderFailed, std::move(path), std::move(detail)};
    }
    [[nodiscard]] static RevalidationDataError writeFailed(QString path, QString detail)
    {
        return {Case::writeFailed, std::move(path), std::move(detail)};
    }

    [[nodiscard]] Case errorCase() const { return case_; }
    [[nodiscard]] const QString& detail() const { return detail_; }
    [[nodiscard]] QString errorDescription() const override;
    // The file or folder, then the decoder's or the system's words.
    [[nodiscard]] QString systemDetail() const override;

private:
    RevalidationDataError(Case errorCase, QString name, QString detail)
        : case_(errorCase), name_(std::move(name)), detail_(std::move(detail))
    {
    }

    Case case_;
    QString name_;
    QString detail_;
};

} // namespace aurelin
