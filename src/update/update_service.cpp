/*
 * Runs the user's gh to list releases, read one release and download its files, then checks the
 * package's SHA-256 against the published one. The steps build on each other: published gives
 * builds with tag, title and number, detail adds the notes and the four asset names, and download
 * needs those names. Each step goes through run, which finds gh, applies the time limit and turns
 * a bad ending into a Failure. Replies are decoded strictly, and names from a release are checked
 * before they become arguments or paths. Preparing the folder and hashing happen on a worker
 * thread.
 */
#include "update/update_service.h"

#include "base/atomic_file.h"
#include "base/file_error.h"
#include "base/text.h"
#include "platform/tool_environment.h"
#include "platform/worker_thread_task.h"
#include "records/app_build_metadata.h"
#include "update/release_layout.h"
#include "update/update_check.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace aurelin {
namespace {

// One element of the release list, as the releases endpoint of the REST API writes it.
struct Row {
    QString tagName;
    // When this is absent or null, published uses the tag as the title.
    std::optional<QString> name;
    bool isDraft = false;
};

// One release as `gh release view --json body,assets` writes it.
struct Body {
    QString body;
    QStringList assetNames;
};

// An optional string member: absent or null gives nothing; another type fails the decode.
bool readOptionalString(const QJsonObject& object, const QString& key, std::optional<QString>& into)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) {
        into.reset();
        return true;
    }
    if (!value.isString()) {
        return false;
    }
    into = value.toString();
    return true;
}

// The whole list or nothing: one malformed row fails it all.
std::optional<QList<Row>> decodeRows(const QByteArray& output)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(output, &error);
    // Empty output is a parse error and gives nothing; a repository without releases has to answer
    // with an empty array, which gives an empty list.
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        return std::nullopt;
    }
    QList<Row> rows;
    for (const QJsonValue& element : document.array()) {
        // toObject on anything but an object gives an empty one, so the members can be read before
        // isObject is tested below.
        const QJsonObject object = element.toObject();
        const QJsonValue tag = object.value(QStringLiteral("tag_name"));
        const QJsonValue draft = object.value(QStringLiteral("draft"));
        Row row;
        if (!element.isObject() || !tag.isString() || !draft.isBool()
            || !readOptionalString(object, QStringLiteral("name"), row.name)) {
            return std::nullopt;
        }
        row.tagName = tag.toString();
        row.isDraft = draft.toBool();
        rows.append(std::move(row));
    }
    return rows;
}

// A null or absent body becomes an empty string, but assets must be an array of objects with a
// string name; one bad entry fails the whole release.
std::optional<Body> decodeBody(const QByteArray& output)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(output, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    std::optional<QString> body;
    const QJsonValue assets = object.value(QStringLiteral("assets"));
    if (!readOptionalString(object, QStringLiteral("body"), body) || !assets.isArray()) {
        return std::nullopt;
    }
    Body decoded{body.value_or(QString()), {}};
    for (const QJsonValue& asset : assets.toArray()) {
        const QJsonValue name = asset.toObject().value(QStringLiteral("name"));
        if (!asset.isObject() || !name.isString()) {
            return std::nullopt;
        }
        decoded.assetNames.append(name.toString());
    }
    return decoded;
}

// A tag or asset name becomes a folder or file name and a gh argument: only plain ASCII names
// that cannot leave the download folder, hide a file or read as an option.
bool isSafeName(const QString& name)
{
    // The first-character rule also refuses "." and "..", and the set below has no slash or space.
    // So "v1.2-345" passes, while "../x", "-rf" and an empty name do not.
    if (name.isEmpty() || name.startsWith(u'.') || name.startsWith(u'-')) {
        return false;
    }
    return std::all_of(name.cbegin(), name.cend(), [](QChar c) {
        const char16_t unit = c.unicode();
        return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') || (unit >= u'0' && unit <= u'9')
               || unit == u'.' || unit == u'_' || unit == u'+' || unit == u'-';
    });
}

// Throws at the first bad name and puts that name in the message.
void requireSafeNames(const QStringList& names)
{
    for (const QString& name : names) {
        if (!isSafeName(name)) {
            throw UpdateService::Failure::query(QStringLiteral("这一版的名字不能安全地用作文件名：") + name);
        }
    }
}

// The failure a non-zero exit of gh stands for, by the words of its error output.
UpdateService::Failure classify(const QString& errorText)
{
    const auto says = [&errorText](QStringView words) { return errorText.contains(words, Qt::CaseInsensitive); };
    // Asked first, so an output that holds both a not-found and a sign-in phrase counts as gone.
    if (says(u"HTTP 404") || says(u"not found")) {
        return UpdateService::Failure::gone(errorText);
    }
    if (says(u"gh auth login") || says(u"not logged into") || says(u"authentication token")) {
        return UpdateService::Failure::notSignedIn(errorText);
    }
    // Only real words from gh make a queryRefused, whose description puts advice before them.
    // Without any words the failure is a plain query.
    return errorText.isEmpty() ? UpdateService::Failure::query(errorText)
                               : UpdateService::Failure::queryRefused(errorText);
}

// What the user can do about a refusal whose words are gh's, then those words.
QString afterWhatToDo(const QString& whatToDo, const QString& ghOutput)
{
    // With no output the advice is dropped too, and the message ends with the caller's own
    // sentence.
    return ghOutput.isEmpty() ? QString() : whatToDo + QStringLiteral("gh 的原话：") + ghOutput;
}

QString downloadMarkerIn(const QString& folder)
{
    return QDir(folder).filePath(ReleaseLayout::downloadMarker);
}

// Best effort; a folder that stays behind is never reported.
void removeDownloadFolder(const QString& folder)
{
    QDir(folder).removeRecursively();
}

// Clears what an earlier download of ours left and makes the folder anew with its marker, on
// the disk when it returns (it waits for the disk: never on the main thread). A folder of that
// name that we did not make is left alone.
void prepareDownloadFolder(const QString& folder)
{
    const QFileInfo existing(folder);
    // exists() follows links and is false for a dangling one, so isSymLink() is asked as well.
    if (existing.exists() || existing.isSymLink()) {
        // A link is refused even if it leads to a folder with a marker: clearing it would delete
        // files somewhere else.
        if (existing.isSymLink() || !existing.isDir() || !QFileInfo(downloadMarkerIn(folder)).isFile()) {
            throw UpdateService::Failure::download(QStringLiteral("下载文件夹里已经有一个不是 Aurelin 建的「")
                                                   + existing.fileName()
                                                   + QStringLiteral("」，没有动它。把它移走或改名后再试。"))
                .withDetail(folder + QStringLiteral(": exists without ") + ReleaseLayout::downloadMarker);
        }
        removeDownloadFolder(folder);
    }
    if (!QDir().mkpath(folder)) {
        throw FileError::unwritable(folder, {});
    }
    // The marker is written before gh puts anything here, so a download broken off later is still
    // recognised as ours and cleared by the next attempt.
    if (const auto error = writeFileDurably(downloadMarkerIn(folder), QByteArray())) {
        // Left without its marker, the folder would be refused on the next attempt as one we did
        // not make.
        removeDownloadFolder(folder);
        throw FileError::unwritable(downloadMarkerIn(folder), *error);
    }
}

// Reads pieces of 1 << 20 = 1,048,576 bytes, so memory use does not grow with the package, and
// looks at the token before each piece, so a cancel waits for one read at most. Open and read
// errors both become checksumUnreadable.
QString hashFile(const QString& path, const CancelToken& token)
{
    constexpr qint64 readSize = 1 << 20;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw UpdateService::Failure::checksumUnreadable(FileError::openFailure(path, file.errorString()).errorDescription());
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray buffer(readSize, Qt::Uninitialized);
    for (;;) {
        CancelledError::throwIf(token);
        const qint64 read = file.read(buffer.data(), readSize);
        if (read < 0) {
            throw UpdateService::Failure::checksumUnreadable(
                FileError::unreadable(path, file.errorString()).errorDescription());
        }
        if (read == 0) {
            break;
        }
        // A read may fill only part of the buffer; the bytes after it are left over from earlier
        // and must not be hashed.
        hash.addData(QByteArrayView(buffer.constData(), read));
    }
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

QString UpdateService::Failure::errorDescription() const
{
    switch (case_) {
    case Case::notSignedIn:
        return QStringLiteral("gh 还没登录，或者它这个账号看不到这个私有仓库。")
               + afterWhatToDo(QStringLiteral("在终端里运行 gh auth login，用能看到这个仓库的账号登录后再试。"), value_);
    case Case::query:
        // ghSaid_ tells where value_ came from: gh's output gets the advice in front, a sentence
        // of this program stands alone.
        return QStringLiteral("问 GitHub 的时候失败了：")
               + (ghSaid_ ? afterWhatToDo(QStringLiteral("检查网络和 gh 的设置，然后点「再查一次」。"), value_) : value_);
    case Case::download: return QStringLiteral("下载失败：") + value_;
    case Case::checksumMismatch:
        // Shows the first 12 characters of each side; value() and got() keep them whole.
        return QStringLiteral("下载下来的文件和发布的校验和对不上（期望 ") + text::prefix(value_, 12)
               + QStringLiteral("…，实际 ") + text::prefix(got_, 12) + QStringLiteral("…）。已经删掉，不要装它。");
    case Case::checksumUnreadable:
        return QStringLiteral("算不出下载文件的校验和，所以没法确认它是不是原件：") + value_;
    case Case::gone:
        return QStringLiteral("这一版在 GitHub 上找不到了（可能已经被删或改了 tag）：")
               + afterWhatToDo(QStringLiteral("点「再查一次」看看现在有哪些版本。"), value_);
    case Case::noGitHubCLI:
        return QStringLiteral("这台机器上没有 gh（GitHub CLI），所以查不了有没有新版。装上并 `gh auth login` 之后再试。");
    case Case::checksumMissing:
        return QStringLiteral("这一版没有发布校验和，没法确认下载下来的是不是原件，所以不装。");
    }
    // Not reached for the listed cases. The switch has no default, so a compiler can warn when a
    // new case is not handled.
    return {};
}

QString UpdateService::releaseRepository()
{
    // The build must define the macro as a string literal, since QStringLiteral accepts nothing
    // else.
    return QStringLiteral(AURELIN_RELEASE_REPOSITORY);
}

QStringList UpdateService::gitHubCLICandidates()
{
    return {
        QStringLiteral("/home/linuxbrew/.linuxbrew/bin/gh"),
        QStringLiteral("/usr/local/bin/gh"),
        QStringLiteral("/usr/bin/gh"),
        QDir::homePath() + QStringLiteral("/.local/bin/gh"),
    };
}

std::optional<QString> UpdateService::locateGitHubCLI(const QStringList& candidates)
{
    for (const QString& candidate : candidates) {
        // QFileInfo looks through links, so a link to an executable file is accepted. What is
        // returned is the candidate's path, not the link's target.
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable()) {
            return candidate;
        }
    }
    return std::nullopt;
}

// The bare runner is not kept, only its wrapper, so run cannot start gh outside the reduced
// environment.
UpdateService::UpdateService(QString repository, std::shared_ptr<OutsideToolRunner> tools, QStringList ghCandidates,
                             TimeLimits limits)
    : repository_(std::move(repository))
    , tools_(std::make_shared<MinimalEnvironmentToolRunner>(std::move(tools), gitHubCLIVariables()))
    , ghCandidates_(std::move(ghCandidates))
    , limits_(limits)
{
}

// Maps each ending of a run: no gh or a failed start gives noGitHubCLI, a timeout gives query, a
// clean exit with 0 gives the standard output, and the rest is sorted by classify. Other
// exceptions from the runner pass through.
QCoro::Task<QByteArray> UpdateService::run(QStringList arguments, std::chrono::milliseconds timeLimit) const
{
    // Looked up afresh on every run: the user may install or move gh while the program runs.
    const std::optional<QString> gh = locateGitHubCLI(ghCandidates_);
    if (!gh) {
        throw Failure::noGitHubCLI();
    }
    // Nobody can answer gh here, so the first variable turns its prompts off; the second stops its
    // notice about a newer gh.
    const QMap<QString, QString> environment{
        {QStringLiteral("GH_PROMPT_DISABLED"), QStringLiteral("1")},
        {QStringLiteral("GH_NO_UPDATE_NOTIFIER"), QStringLiteral("1")},
    };
    ToolRun finished;
    try {
        QCoro::Task<ToolRun> running = tools_->run(*gh, std::move(arguments), timeLimit, environment);
        ToolRun result = co_await std::move(running);
        finished = std::move(result);
    } catch (const ToolStartError& error) {
        // Whatever the system's reason, the user's remedy is the same: a working gh.
        throw Failure::noGitHubCLI().withDetail(*gh + QStringLiteral(": ") + error.systemDetail());
    }
    // Asked before the exit state, so a run stopped at its limit is reported as a timeout whatever
    // exit code or crash flag it carries.
    if (finished.timedOut) {
        throw Failure::query(QStringLiteral("gh 运行超时，已停止"));
    }
    if (!finished.crashed && finished.exitCode == 0) {
        co_return std::move(finished.standardOutput);
    }
    // Error output that does not decode counts as empty, which classify turns into a plain query
    // failure.
    throw classify(text::trimmed(text::decodeUtf8(finished.standardError).value_or(QString())));
}

// Asks for a single page of limit rows and filters afterwards, so drafts and tags without a number
// use up places and fewer than limit builds may come back.
QCoro::Task<QList<AvailableBuild>> UpdateService::published(int limit) const
{
    // Debian's gh has no JSON output for `release list`; the REST endpoint gives the same rows.
    QStringList arguments{
        QStringLiteral("api"),
        QStringLiteral("repos/") + repository_ + QStringLiteral("/releases?per_page=") + QString::number(limit),
    };
    QCoro::Task<QByteArray> running = run(std::move(arguments), limits_.query);
    const QByteArray output = co_await std::move(running);
    const std::optional<QList<Row>> rows = decodeRows(output);
    if (!rows) {
        throw Failure::query(QStringLiteral("读不出 release 列表（gh 返回了 ") + QString::number(output.size())
                             + QStringLiteral(" 字节，但不是预期的 JSON）。"));
    }
    QList<AvailableBuild> builds;
    for (const Row& row : *rows) {
        if (row.isDraft) {
            continue;
        }
        // The build number is what follows the last dash: "v1.2-345" gives "345", and "v1.2" has
        // no dash and is passed over.
        const qsizetype dash = row.tagName.lastIndexOf(u'-');
        if (dash < 0) {
            continue;
        }
        const std::optional<qint64> number = AppBuildMetadata::parseBuildNumber(QStringView(row.tagName).mid(dash + 1));
        if (!number) {
            continue;
        }
        AvailableBuild build;
        build.tag = row.tagName;
        build.title = row.name.value_or(row.tagName);
        build.build = *number;
        builds.append(std::move(build));
    }
    // The comparison must stay strict: with >= two equal builds would each come before the other,
    // which the sort does not allow.
    std::stable_sort(builds.begin(), builds.end(),
                     [](const AvailableBuild& a, const AvailableBuild& b) { return a.build > b.build; });
    co_return builds;
}

QCoro::Task<AvailableBuild> UpdateService::detail(AvailableBuild of) const
{
    // Checked before gh runs, because the tag stands on its command line as an argument of its
    // own.
    requireSafeNames({of.tag});
    QStringList arguments{
        QStringLiteral("release"), QStringLiteral("view"), of.tag, QStringLiteral("--repo"), repository_,
        QStringLiteral("--json"), QStringLiteral("body,assets"),
    };
    QCoro::Task<QByteArray> running = run(std::move(arguments), limits_.query);
    const QByteArray output = co_await std::move(running);
    const std::optional<Body> body = decodeBody(output);
    if (!body) {
        throw Failure::query(QStringLiteral("读不出 ") + of.tag + QStringLiteral(" 的内容。"));
    }
    // When no full set can be picked from the names, the failure is checksumMissing, whichever
    // file was lacking.
    const std::optional<ReleaseLayout::Assets> assets = UpdateCheck::assets(body->assetNames);
    if (!assets) {
        throw Failure::checksumMissing();
    }
    requireSafeNames({assets->package, assets->checksum, assets->manifest, assets->signature});
    of.notes = text::trimmed(body->body);
    // This field takes the package's name, whatever its file type.
    of.dmgAsset = assets->package;
    of.checksumAsset = assets->checksum;
    of.manifestAsset = assets->manifest;
    of.signatureAsset = assets->signature;
    co_return of;
}

QCoro::Task<QString> UpdateService::download(AvailableBuild build, QString into) const
{
    // Checked here even after detail, because build is the caller's value. One that never went
    // through detail has empty asset names and fails before the disk is touched.
    requireSafeNames({build.tag, build.dmgAsset, build.checksumAsset, build.manifestAsset, build.signatureAsset});
    // The tag is part of the folder's name, so fetching one build does not clear the download of
    // another.
    const QString folder = QDir(into).filePath(ReleaseLayout::downloadFolderPrefix + build.tag);
    // Clearing an earlier download and writing the marker wait for the disk.
    QCoro::Task<> preparing = runOnWorkerThread<void>(QStringLiteral("update folder"),
                                                      [folder](const CancelToken&) { prepareDownloadFolder(folder); });
    // Has to finish before gh starts, since preparing the folder empties it.
    co_await std::move(preparing);

    QStringList arguments{
        QStringLiteral("release"), QStringLiteral("download"), build.tag, QStringLiteral("--repo"), repository_,
    };
    // gh reads each pattern as a glob. The checked names contain no glob characters, so a pattern
    // matches just the file of that name.
    for (const QString* asset : {&build.dmgAsset, &build.checksumAsset, &build.manifestAsset, &build.signatureAsset}) {
        arguments << QStringLiteral("--pattern") << *asset;
    }
    arguments << QStringLiteral("--dir") << folder << QStringLiteral("--clobber");
    // A failed run leaves the folder as gh left it.
    QCoro::Task<QByteArray> running = run(std::move(arguments), limits_.download);
    // Awaited for its failure alone: run throws unless gh ended well, and what gh printed is not
    // needed.
    const QByteArray ignoredOutput = co_await std::move(running);
    Q_UNUSED(ignoredOutput);

    const QDir downloaded(folder);
    const QString package = downloaded.filePath(build.dmgAsset);
    const std::optional<QByteArray> checksumBytes = readWholeFile(downloaded.filePath(build.checksumAsset));
    const std::optional<QString> checksum = checksumBytes ? text::decodeUtf8(*checksumBytes) : std::nullopt;
    // A good exit of gh is not taken as proof that the files arrived. A checksum file that cannot
    // be read or decoded also counts as incomplete.
    const bool complete = QFileInfo(package).isFile() && QFileInfo(downloaded.filePath(build.manifestAsset)).isFile()
                          && QFileInfo(downloaded.filePath(build.signatureAsset)).isFile() && checksum.has_value();
    // From here on each failure also removes the folder, so a package that was not confirmed is
    // not left for the user to open.
    if (!complete) {
        removeDownloadFolder(folder);
        throw Failure::download(QStringLiteral("没拿到 ") + build.dmgAsset + QStringLiteral(" 或它的校验和。"));
    }

    QString digest;
    try {
        QCoro::Task<QString> hashing = sha256(package);
        QString computed = co_await std::move(hashing);
        digest = std::move(computed);
    } catch (...) {
        // Whatever ended the hashing, the package is unconfirmed; the folder goes and the same
        // exception travels on.
        removeDownloadFolder(folder);
        throw;
    }
    if (!UpdateCheck::matches(digest, *checksum)) {
        removeDownloadFolder(folder);
        throw Failure::checksumMismatch(text::trimmed(*checksum), digest);
    }
    // The digest has matched at this point. The manifest and signature were fetched beside the
    // package, but their contents are not examined here.
    co_return package;
}

// Uses no instance state. The path moves into the job, so the worker does not depend on the
// caller's string, and the job's token lets hashFile stop between pieces.
QCoro::Task<QString> UpdateService::sha256(QString of)
{
    QCoro::Task<QString> hashing = runOnWorkerThread<QString>(
        QStringLiteral("update digest"), [path = std::move(of)](const CancelToken& token) { return hashFile(path, token); });
    QString digest = co_await std::move(hashing);
    co_return digest;
}

} // namespace aurelin
