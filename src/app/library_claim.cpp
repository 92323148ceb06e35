/*
 * Turns the outcome of claiming the library folder into what the launch does next. A claim that
 * fails ends in an error box, a locked one in a question, and other outcomes go straight back to
 * the caller. Only a yes to that question leads to the takeover, whose own result may again end in
 * an error box. The boxes are modal, so the launch waits here until the user answers.
 */
#include "app/library_claim.h"

#include <QMessageBox>
#include <QPushButton>

#include <cstdio>

namespace aurelin {

namespace {

const QString overwriteWarning = QStringLiteral("两边同时打开会让记录互相覆盖。");

void prepare(QMessageBox& box, QMessageBox::Icon icon, const QString& text, const QString& detail)
{
    box.setWindowTitle(QStringLiteral("Aurelin"));
    box.setIcon(icon);
    // The host name comes from a file on a share: never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setInformativeText(detail);
}

// Returns failed whatever closes the box, so a caller can return this call's result directly.
SingleInstance::Outcome stop(const QString& why, const QString& text, const QString& detail)
{
    // Written before exec() blocks, so the reason is on stderr while the box is still open.
    std::fprintf(stderr, "aurelin: %s\n", qPrintable(why));
    QMessageBox box;
    prepare(box, QMessageBox::Critical, text, detail);
    box.addButton(QStringLiteral("退出"), QMessageBox::AcceptRole);
    box.exec();
    return SingleInstance::Outcome::failed;
}

SingleInstance::Outcome unavailable(const QString& why)
{
    return stop(why, QStringLiteral("Aurelin 无法使用资料库文件夹，没有启动。"),
                QStringLiteral("请确认资料库所在的位置可以写入，然后再打开 Aurelin。"));
}

// Whether the user chose to open a library another Aurelin holds.
bool chooseToOpen(const SingleInstance::Holder& holder)
{
    const LockedLibraryQuestion question = LockedLibraryQuestion::about(holder);
    QMessageBox box;
    prepare(box, QMessageBox::Warning, question.text, question.detail);
    QPushButton* quit = box.addButton(QStringLiteral("退出"), QMessageBox::RejectRole);
    QPushButton* open = box.addButton(QStringLiteral("仍然打开"), QMessageBox::AcceptRole);
    // Quitting is what leaves the other instance's library alone.
    box.setDefaultButton(quit);
    // Escape or closing the window counts as quitting; only a click on the open button makes this
    // function return true.
    box.setEscapeButton(quit);
    box.exec();
    return box.clickedButton() == open;
}

} // namespace

LockedLibraryQuestion LockedLibraryQuestion::about(const SingleInstance::Holder& holder)
{
    // The order matters: past this test a set host means this machine, and past the next one the
    // holder is unknown. A holder with host "desk" and onThisHost false gets the first text, with
    // "desk" in place of %1.
    if (holder.host && !holder.onThisHost) {
        return {QStringLiteral("另一台电脑（%1）上的 Aurelin 正在使用这个资料库。").arg(*holder.host),
                QStringLiteral("如果那台电脑上的 Aurelin 已经退出或意外关闭，可以仍然打开，由这台电脑接管。")
                    + overwriteWarning};
    }
    if (holder.host) {
        return {holder.pid ? QStringLiteral("本机另一个 Aurelin（进程 %1）正在使用这个资料库，但没有响应。").arg(*holder.pid)
                           : QStringLiteral("本机另一个 Aurelin 正在使用这个资料库，但没有响应。"),
                QStringLiteral("如果它已经卡住不再使用，可以仍然打开，由这次启动接管。") + overwriteWarning};
    }
    return {QStringLiteral("这个资料库被锁定了，但看不出是哪个 Aurelin 锁的。"),
            QStringLiteral("如果没有别的 Aurelin 在用它，可以仍然打开，由这次启动接管。") + overwriteWarning};
}

SingleInstance::Outcome claimLibrary(SingleInstance& instance, const QString& supportFolder)
{
    QString why;
    const SingleInstance::Outcome claimed = instance.claim(supportFolder, &why);
    if (claimed == SingleInstance::Outcome::failed) {
        return unavailable(why);
    }
    if (claimed != SingleInstance::Outcome::locked) {
        return claimed;
    }
    std::fprintf(stderr, "aurelin: %s\n", qPrintable(why));
    // Without a known holder a default one is passed, so the question is still asked. Declining
    // returns failed with no second box, since the user has just chosen to quit.
    if (!chooseToOpen(instance.holder().value_or(SingleInstance::Holder{}))) {
        return SingleInstance::Outcome::failed;
    }
    switch (const SingleInstance::Outcome taken = instance.takeOver(supportFolder, &why)) {
    case SingleInstance::Outcome::primary:
    case SingleInstance::Outcome::handedOver: // an instance started here meanwhile and shows itself
        return taken;
    case SingleInstance::Outcome::locked:
        return stop(why, QStringLiteral("无法接管资料库：锁住它的 Aurelin 仍在运行。"),
                    QStringLiteral("请先退出那个 Aurelin，再打开这里的。"));
    case SingleInstance::Outcome::failed:
        return unavailable(why);
    }
    // Reached only by a value outside the four cases above, which then stops the launch.
    return SingleInstance::Outcome::failed;
}

} // namespace aurelin
