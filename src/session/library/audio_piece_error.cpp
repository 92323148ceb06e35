/*
 * Keeps the failed piece's position with the cause's user text, and rethrows the cause to learn
 * its type and technical detail.
 */
#include "session/library/audio_piece_error.h"

namespace aurelin {

AudioPieceError::AudioPieceError(int piece, int pieces, const std::exception_ptr& cause)
    : piece_(piece), pieces_(pieces), cause_(userText(cause))
{
    // cause must not be null. Other thrown types leave detail_ empty.
    try {
        std::rethrow_exception(cause);
    } catch (const AppError& error) {
        detail_ = error.systemDetail();
    } catch (const std::exception& error) {
        detail_ = QString::fromUtf8(error.what());
    } catch (...) {
    }
}

QString AudioPieceError::errorDescription() const
{
    return QStringLiteral("第 %1 段（共 %2 段）识别失败：").arg(piece_).arg(pieces_) + cause_;
}

} // namespace aurelin
