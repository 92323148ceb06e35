#pragma once

#include "base/app_error.h"

#include <QString>

#include <exception>

namespace aurelin {

// One piece of a recording that was cut for transcription failed: the user reads which piece
// before what went wrong with it.
class AudioPieceError : public AppError {
public:
    // piece counts from 1.
    AudioPieceError(int piece, int pieces, const std::exception_ptr& cause);

    [[nodiscard]] int piece() const { return piece_; }
    [[nodiscard]] int pieces() const { return pieces_; }
    // "第 <piece> 段（共 <pieces> 段）识别失败：" and the cause's own text.
    [[nodiscard]] QString errorDescription() const override;
    // The cause's system words, or its own text when it is no error of the application's.
    [[nodiscard]] QString systemDetail() const override { return detail_; }

private:
    int piece_;
    int pieces_;
    QString cause_;
    QString detail_;
};

} // namespace aurelin
