#pragma once

#include "revalidation/views/history_revalidation_view.h"
#include "views/design/sheet_chrome.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSlider>

#include <gtest/gtest.h>

namespace aurelin::testing {

// While a run goes on, cancelling it is the one thing the sheet offers: the pickers, the
// play-original box, the scrubber, the export and Done wait, and the sheet cannot close.
inline void expectOnlyCancellingOffered(HistoryRevalidationView& view)
{
    EXPECT_EQ(view.runButton().text(), QStringLiteral("取消复盘"));
    EXPECT_TRUE(view.runButton().isEnabled());
    EXPECT_FALSE(view.leftPicker().isEnabled());
    EXPECT_FALSE(view.rightPicker().isEnabled());
    EXPECT_FALSE(view.playOriginalBox().isEnabled());
    EXPECT_FALSE(view.scrubber().isEnabled());
    EXPECT_FALSE(view.exportButton().isEnabled());
    EXPECT_FALSE(view.chrome().doneButton().isEnabled());
    EXPECT_FALSE(view.canClose());
}

} // namespace aurelin::testing
