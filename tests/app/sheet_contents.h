#pragma once

#include "app/sheets/sheet_host.h"

#include <QWidget>

#include <functional>
#include <map>

namespace aurelin::testing {

// Stand-ins for the sheets' contents: a plain widget of a size of its own that remembers how to
// close its sheet and what it was given.
class TestSheetContent : public QWidget {
public:
    explicit TestSheetContent(const SheetContext& context) : close(context.close), onStart(context.onStart)
    {
        setMinimumSize(320, 180);
    }

    std::function<void()> close;
    std::function<void()> onStart;
};

// Provides test contents for the given sheets; the newest content of each is kept.
struct TestSheets {
    void provide(SheetHost& host, std::initializer_list<Sheet> sheets)
    {
        for (const Sheet sheet : sheets) {
            host.registerFactory(sheet, [this, sheet](const SheetContext& context) {
                auto* content = new TestSheetContent(context);
                built[sheet] = content;
                ++buildCount[sheet];
                return content;
            });
        }
    }

    std::map<Sheet, TestSheetContent*> built;
    std::map<Sheet, int> buildCount;
};

} // namespace aurelin::testing
