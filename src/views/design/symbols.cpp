#include "views/design/symbols.h"

#include <QFile>
#include <QIcon>
#include <QPainter>
#include <QStandardPaths>
#include <QSvgRenderer>

#include <cmath>

namespace aurelin {

namespace {

struct SymbolSource {
    const char* name;
    const char* themeIcon; // a symbolic icon of the Adwaita theme, or
    const char* resource;  // our own, under resources/symbols
};

// Each view adds the names it draws.
constexpr SymbolSource symbolTable[] = {
    // The caption stream.
    {"sparkles", nullptr, ":/symbols/sparkles.svg"},
    {"arrow.turn.down.right", nullptr, ":/symbols/arrow.turn.down.right.svg"},
    {"ellipsis.circle", nullptr, ":/symbols/ellipsis.circle.svg"},
    {"text.badge.xmark", nullptr, ":/symbols/text.badge.xmark.svg"},
    {"ellipsis", "view-more-horizontal-symbolic", nullptr},
    {"arrow.down", "go-down-symbolic", nullptr},
    {"arrow.uturn.backward", "edit-undo-symbolic", nullptr},
    {"exclamationmark.triangle.fill", "dialog-warning-symbolic", nullptr},
    {"magnifyingglass", "edit-find-symbolic", nullptr},
    {"waveform", nullptr, ":/symbols/waveform.svg"},
    {"xmark.circle.fill", nullptr, ":/symbols/xmark.circle.fill.svg"},
    {"circle", nullptr, ":/symbols/circle.svg"},
    {"checkmark.circle.fill", nullptr, ":/symbols/checkmark.circle.fill.svg"},
    // The player bar of a saved recording and the teacher-voice dialog.
    {"play.circle.fill", nullptr, ":/symbols/play.circle.fill.svg"},
    {"pause.circle.fill", nullptr, ":/symbols/pause.circle.fill.svg"},
    {"text.alignleft", "format-justify-left-symbolic", nullptr},
    {"doc.on.doc", "edit-copy-symbolic", nullptr},
    // The window's toolbar.
    {"sidebar.right", "sidebar-show-right-symbolic", nullptr},
    {"sidebar.leading", "sidebar-show-symbolic", nullptr},
    {"checkmark.shield", "security-high-symbolic", nullptr},
    {"person.text.rectangle", "user-info-symbolic", nullptr},
    {"ladybug", nullptr, ":/symbols/ladybug.svg"},
    {"gearshape", "emblem-system-symbolic", nullptr},
    {"film", "video-x-generic-symbolic", nullptr},
    // Reference materials.
    {"doc.text.magnifyingglass", "system-search-symbolic", nullptr},
    {"doc.text", "text-x-generic-symbolic", nullptr},
    {"link", "insert-link-symbolic", nullptr},
    {"square.and.pencil", "document-edit-symbolic", nullptr},
    {"arrow.up.forward.square", "send-to-symbolic", nullptr},
    {"arrow.clockwise", "view-refresh-symbolic", nullptr},
    {"trash", "user-trash-symbolic", nullptr},
    {"doc.badge.plus", "document-new-symbolic", nullptr},
    // The debug panel.
    {"folder", "folder-symbolic", nullptr},
    {"square.and.arrow.up", nullptr, ":/symbols/square.and.arrow.up.svg"},
    {"number", nullptr, ":/symbols/number.svg"},
    // The update banner ("folder" above).
    {"clock", "document-open-recent-symbolic", nullptr},
    {"checkmark.circle", "emblem-ok-symbolic", nullptr},
    {"arrow.down.circle", "software-update-available-symbolic", nullptr},
    {"arrow.triangle.2.circlepath", "view-refresh-symbolic", nullptr},
    {"exclamationmark.triangle", "dialog-warning-symbolic", nullptr},
    // The first-run sheet ("exclamationmark.triangle" and "checkmark.circle.fill" above).
    {"chevron.left", "go-previous-symbolic", nullptr},
    {"checkmark", "object-select-symbolic", nullptr},
    {"checklist", "view-list-bullet-symbolic", nullptr},
    {"mic.fill", "audio-input-microphone-symbolic", nullptr},
    {"rectangle.inset.filled.on.rectangle", "video-display-symbolic", nullptr},
    {"square.and.arrow.down", nullptr, ":/symbols/square.and.arrow.down.svg"},
    // The detail pane: empty pane, control deck and recording menu ("sparkles", "waveform",
    // "gearshape" and "ellipsis.circle" above).
    {"text.bubble", nullptr, ":/symbols/text.bubble.svg"},
    {"captions.bubble", nullptr, ":/symbols/captions.bubble.svg"},
    {"captions.bubble.fill", nullptr, ":/symbols/captions.bubble.fill.svg"},
    {"hand.thumbsup", nullptr, ":/symbols/hand.thumbsup.svg"},
    {"hand.thumbsdown", nullptr, ":/symbols/hand.thumbsdown.svg"},
    {"record.circle.fill", "media-record-symbolic", nullptr},
    {"stop.fill", "media-playback-stop-symbolic", nullptr},
    // The assist pre-start sheet and the input check's badge ("clock", "checkmark.shield" and the
    // check marks above).
    {"character.book.closed", "accessories-dictionary-symbolic", nullptr},
    {"headphones", "audio-headphones-symbolic", nullptr},
    {"stethoscope", nullptr, ":/symbols/stethoscope.svg"},
    {"lock.shield", nullptr, ":/symbols/lock.shield.svg"},
    {"questionmark.circle", nullptr, ":/symbols/questionmark.circle.svg"},
    // The side panel and the import guide ("doc.text", "doc.on.doc" and "square.and.arrow.down"
    // above).
    {"plus", "list-add-symbolic", nullptr},
    {"arrow.up.left.and.arrow.down.right", "view-fullscreen-symbolic", nullptr},
    {"eye", "view-reveal-symbolic", nullptr},
    {"lock", "changes-prevent-symbolic", nullptr},
    // The settings form: group headers and stored keys.
    {"chevron.up", "pan-up-symbolic", nullptr},
    {"chevron.down", "pan-down-symbolic", nullptr},
    {"key.fill", "dialog-password-symbolic", nullptr},
    // The coach card stream ("waveform", "mic.fill", "stop.fill" and "ellipsis" above).
    {"bubble.left.and.text.bubble.right", nullptr, ":/symbols/bubble.left.and.text.bubble.right.svg"},
    {"speaker.wave.2.fill", "audio-volume-high-symbolic", nullptr},
    {"play.circle", nullptr, ":/symbols/play.circle.svg"},
    {"paperplane.fill", "mail-send-symbolic", nullptr},
    // The answer band: follow-up buttons, answer warnings and the pin of an earlier round
    // ("arrow.turn.down.right" and "exclamationmark.triangle" above).
    {"text.badge.checkmark", nullptr, ":/symbols/text.badge.checkmark.svg"},
    {"arrow.down.right.and.arrow.up.left", "view-restore-symbolic", nullptr},
    {"hands.sparkles", nullptr, ":/symbols/hands.sparkles.svg"},
    {"quote.opening", nullptr, ":/symbols/quote.opening.svg"},
    {"arrow.2.squarepath", nullptr, ":/symbols/arrow.2.squarepath.svg"},
    {"scope", "find-location-symbolic", nullptr},
    {"ear.trianglebadge.exclamationmark", nullptr, ":/symbols/ear.trianglebadge.exclamationmark.svg"},
    {"arrow.up.to.line", "go-top-symbolic", nullptr},
    // The answer band's header ("checkmark" above).
    {"line.3.horizontal", "open-menu-symbolic", nullptr},
    {"globe", "web-browser-symbolic", nullptr},
    // The replay's drawn window ("sidebar.right", "gearshape", "ellipsis.circle" and "waveform"
    // above).
    {"sidebar.left", "sidebar-show-symbolic", nullptr},
    {"cursorarrow", nullptr, ":/symbols/cursorarrow.svg"},
    {"play.fill", "media-playback-start-symbolic", nullptr},
    {"pause.fill", "media-playback-pause-symbolic", nullptr},
    {"hourglass", nullptr, ":/symbols/hourglass.svg"},
    // The revalidation sheet ("play.fill", "pause.fill", "play.circle", "speaker.wave.2.fill" and
    // "arrow.triangle.2.circlepath" above).
    {"speaker.wave.2", "audio-volume-medium-symbolic", nullptr},
    {"speaker.slash", "audio-volume-muted-symbolic", nullptr},
    {"text.line.first.and.arrowtriangle.forward", "format-indent-more-symbolic", nullptr},
};

QString themeSvg(const QString& iconName)
{
    static const char* const folders[] = {"actions", "status", "devices", "places", "apps", "categories",
                                          "emblems", "mimetypes", "legacy", "ui"};
    // The platform theme's paths, and the XDG data folders where icon themes are installed
    // (a platform without a desktop theme, such as offscreen, lists none of them).
    QStringList roots = QIcon::themeSearchPaths();
    for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        roots << data + QStringLiteral("/icons");
    }
    for (const QString& root : roots) {
        for (const char* folder : folders) {
            const QString path =
                QStringLiteral("%1/Adwaita/scalable/%2/%3.svg").arg(root, QLatin1String(folder), iconName);
            if (QFile::exists(path)) {
                return path;
            }
        }
    }
    return {};
}

} // namespace

QString Symbols::sourceFile(const QString& name)
{
    for (const SymbolSource& source : symbolTable) {
        if (name == QLatin1String(source.name)) {
            if (source.resource) {
                return QString::fromLatin1(source.resource);
            }
            return themeSvg(QString::fromLatin1(source.themeIcon));
        }
    }
    return {};
}

QHash<QString, QPixmap>& Symbols::cache()
{
    static QHash<QString, QPixmap> pixmaps;
    return pixmaps;
}

QPixmap Symbols::pixmap(const QString& name, const QColor& colour, double logicalSize, double devicePixelRatio)
{
    const QString key = QStringLiteral("%1|%2|%3|%4")
                            .arg(name, colour.name(QColor::HexArgb))
                            .arg(logicalSize)
                            .arg(devicePixelRatio);
    auto& pixmaps = cache();
    if (const auto found = pixmaps.constFind(key); found != pixmaps.constEnd()) {
        return *found;
    }
    const QString file = sourceFile(name);
    QSvgRenderer renderer(file);
    if (file.isEmpty() || !renderer.isValid()) {
        return {};
    }
    const int side = int(std::ceil(logicalSize * devicePixelRatio));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, side, side));
        // Symbolic icons are one shape; paint the colour through its coverage.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), colour);
    }
    QPixmap result = QPixmap::fromImage(image);
    result.setDevicePixelRatio(devicePixelRatio);
    pixmaps.insert(key, result);
    return result;
}

} // namespace aurelin
