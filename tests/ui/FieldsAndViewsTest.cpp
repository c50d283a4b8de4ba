#include "GuiFixture.h"

#include "ActionItemView.h"
#include "AppFont.h"
#include "ChangeSecureTextField.h"
#include "ChangeTextField.h"
#include "Colors.h"
#include "DragButton.h"
#include "KeyEquivalentView.h"
#include "MouseAbleButton.h"
#include "MySearchField.h"
#include "TFDelegate.h"
#include "TrackingButton.h"
#include "UnderLineTextField.h"

#include <QEnterEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>

namespace {

using FieldsGui = GuiFixture;
using HoverViewsGui = GuiFixture;

void sendEnter(QWidget *w, const QPointF &at = QPointF(5, 5))
{
    QEnterEvent enter(at, w->mapTo(w->window(), at), w->mapToGlobal(at));
    QCoreApplication::sendEvent(w, &enter);
}

void sendLeave(QWidget *w)
{
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(w, &leave);
}

} // namespace

TEST_F(FieldsGui, TextFieldsReportEveryEditButNotProgrammaticChanges)
{
    auto *field = new ChangeTextField(host);
    auto *secure = new ChangeSecureTextField(host);
    field->show();
    secure->show();
    QStringList seen;
    QStringList secureSeen;
    field->textDidChangeClosure = [&](const QString &text) { seen << text; };
    secure->textDidChangeClosure = [&](const QString &text) { secureSeen << text; };
    QTest::keyClicks(field, QStringLiteral("ab"));
    QTest::keyClicks(secure, QStringLiteral("pw"));
    field->setText(QStringLiteral("set by code"));
    EXPECT_EQ(seen, (QStringList{QStringLiteral("a"), QStringLiteral("ab")}));
    EXPECT_EQ(secureSeen, (QStringList{QStringLiteral("p"), QStringLiteral("pw")}));
    EXPECT_EQ(secure->echoMode(), QLineEdit::Password);
}

TEST_F(FieldsGui, ReturnRunsTheActionAndGoesOnToThePage)
{
    auto *page = new KeyEquivalentView(host);
    page->resize(181, 207);
    page->show();
    int submitted = 0;
    page->keyActions = QHash<QString, std::function<void()>>{{QStringLiteral("\r"), [&] { ++submitted; }}};
    auto *field = new ChangeTextField(page);
    field->show();
    int newLines = 0;
    field->newLineAction = [&] { ++newLines; };
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(newLines, 1);
    EXPECT_EQ(submitted, 1); // the key still reached the page

    // With a TFDelegate, Return runs its action and stops there.
    auto *other = new QLineEdit(page);
    other->show();
    TFDelegate delegate;
    int delegated = 0;
    delegate.newLineAction = [&] { ++delegated; };
    delegate.attach(other);
    QTest::keyClick(other, Qt::Key_Return);
    QTest::keyClicks(other, QStringLiteral("x"));
    EXPECT_EQ(delegated, 1);
    EXPECT_EQ(submitted, 1);
    EXPECT_EQ(other->text(), QStringLiteral("x"));
}

TEST_F(FieldsGui, FocusTurnsTheInsertionPointWhite)
{
    auto *field = new ChangeTextField(host);
    auto *secure = new ChangeSecureTextField(host);
    field->show();
    secure->show();
    host->activateWindow();
    for (CaretLineEdit *f : {static_cast<CaretLineEdit *>(field), static_cast<CaretLineEdit *>(secure)}) {
        EXPECT_FALSE(f->insertionPointColor().isValid());
        QFocusEvent focus(QEvent::FocusIn, Qt::TabFocusReason);
        QCoreApplication::sendEvent(f, &focus);
        EXPECT_EQ(f->insertionPointColor(), QColor(Qt::white));
    }
}

TEST_F(FieldsGui, KeyEquivalentsAnswerOnlyForTheirKeys)
{
    KeyEquivalentView view;
    EXPECT_EQ(view.size(), QSize(181, 207));
    QKeyEvent returnKey(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QKeyEvent letter(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    EXPECT_FALSE(view.performKeyEquivalent(&returnKey)); // no actions yet
    int runs = 0;
    view.keyActions = QHash<QString, std::function<void()>>{{QStringLiteral("\r"), [&] { ++runs; }}};
    EXPECT_TRUE(view.performKeyEquivalent(&returnKey));
    EXPECT_FALSE(view.performKeyEquivalent(&letter));
    EXPECT_EQ(runs, 1);
}

TEST_F(FieldsGui, SearchFieldRunsItsActionOnEveryEdit)
{
    auto *search = new MySearchField(host);
    search->show();
    int runs = 0;
    search->actionBlock = [&] { ++runs; };
    QTest::keyClicks(search, QStringLiteral("zh"));
    EXPECT_EQ(runs, 2);
}

TEST_F(FieldsGui, UnderlineAlongTheBottom)
{
    UnderLineTextField field;
    EXPECT_EQ(field.lineColor(), themeColor());
    field.setLineColor(Qt::red);
    field.resize(120, 24);
    EXPECT_EQ(field.underlineRect(), QRect(0, 23, 120, 1));
    const QImage image = field.grab().toImage();
    EXPECT_EQ(image.pixelColor(60, image.height() - 1), QColor(Qt::red));
}

TEST_F(HoverViewsGui, EntryIsIgnoredUnderTheMaskButExitIsAlwaysReported)
{
    auto *button = new TrackingButton(host);
    auto *item = new ActionItemView(QStringLiteral("智能模式"), lightTextColor(), AppFont::system(12), host);
    QList<QEvent::Type> buttonEvents;
    QList<QEvent::Type> itemEvents;
    button->trackingClosure = [&](QEvent::Type t) { buttonEvents << t; };
    item->trackingClosure = [&](QEvent::Type t) { itemEvents << t; };

    sendEnter(button);
    sendLeave(button);
    sendEnter(item);
    EXPECT_EQ(buttonEvents, (QList<QEvent::Type>{QEvent::Enter, QEvent::Leave}));

    BaseVC page(host);
    page.show(false, true);
    sendLeave(item);
    sendEnter(button);
    sendLeave(button);
    sendEnter(item);
    EXPECT_EQ(buttonEvents, (QList<QEvent::Type>{QEvent::Enter, QEvent::Leave, QEvent::Leave}));
    EXPECT_EQ(itemEvents, (QList<QEvent::Type>{QEvent::Enter, QEvent::Leave}));
}

TEST_F(HoverViewsGui, ActionItemViewTitleAndColours)
{
    ActionItemView item(QStringLiteral("<b>全局</b>"), lightTextColor(), AppFont::system(12));
    item.resize(100, 40);
    item.show();
    EXPECT_EQ(item.titleText()->textFormat(), Qt::PlainText);
    // One centred line, as high as its font needs (16 at least): the title is never cut.
    const int line = qMax(16, item.titleText()->sizeHint().height());
    EXPECT_EQ(item.titleText()->geometry(), QRect(0, (40 - line) / 2, 100, line));
    EXPECT_GE(line, item.titleText()->sizeHint().height());
    item.setBorder(slateBlueColor(), 1);
    item.setColors(accentOrangeColor(), Qt::white, themeColor());
    EXPECT_EQ(item.layerBorderColor(), accentOrangeColor());
    EXPECT_EQ(item.layerBorderWidth(), 1.0);
    EXPECT_EQ(item.layerBackgroundColor(), themeColor());
    EXPECT_EQ(item.titleText()->palette().color(QPalette::WindowText), QColor(Qt::white));
}

TEST_F(HoverViewsGui, MouseAbleButtonTracksItsFixedRectangle)
{
    auto *button = new MouseAbleButton(host);
    button->resize(200, 300);
    int entered = 0;
    int exited = 0;
    button->exitAction = [&] { ++exited; };
    EXPECT_TRUE(button->trackingAreas().isEmpty());
    button->trackMouse(QPoint(10, 10), true);
    EXPECT_EQ(entered, 0); // no area, nothing reported

    button->setupTrackingArea([&] { ++entered; });
    EXPECT_EQ(button->trackingAreas(), QList<QRect>{QRect(0, 0, 138, 188)});
    button->trackMouse(QPoint(150, 10), true); // inside the button, outside the area
    EXPECT_EQ(entered, 0);
    button->trackMouse(QPoint(100, 100), true);
    button->trackMouse(QPoint(101, 100), true);
    EXPECT_EQ(entered, 1);
    button->trackMouse(QPoint(), false);
    EXPECT_EQ(exited, 1);

    MouseAbleButton small;
    small.resize(20, 20);
    small.setupTrackingArea([] {});
    EXPECT_EQ(small.trackingAreas().first().size(), QSize(138, 188));
}

TEST_F(HoverViewsGui, DragButtonTakesFilesOnly)
{
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/picture.png"))});
    QMimeData text;
    text.setText(QStringLiteral("not a file"));
    QMimeData remote;
    remote.setUrls({QUrl(QStringLiteral("https://example.com/a.png"))});

    EXPECT_EQ(DragButton::dragOperation(&files, Qt::CopyAction | Qt::LinkAction), Qt::LinkAction);
    EXPECT_EQ(DragButton::dragOperation(&files, Qt::CopyAction), Qt::CopyAction);
    EXPECT_EQ(DragButton::dragOperation(&files, Qt::MoveAction), Qt::IgnoreAction);
    EXPECT_EQ(DragButton::dragOperation(&text, Qt::CopyAction | Qt::LinkAction), Qt::IgnoreAction);
    EXPECT_EQ(DragButton::dragOperation(&remote, Qt::CopyAction | Qt::LinkAction), Qt::IgnoreAction);

    DragButton button;
    EXPECT_TRUE(button.acceptDrops());
    std::optional<QList<QUrl>> dropped;
    button.dragComplete = [&](const std::optional<QList<QUrl>> &urls) { dropped = urls; };
    EXPECT_FALSE(button.performDragOperation(&text));
    EXPECT_FALSE(dropped);
    EXPECT_TRUE(button.performDragOperation(&files));
    ASSERT_TRUE(dropped);
    EXPECT_EQ(dropped->first().toLocalFile(), QStringLiteral("/tmp/picture.png"));
}
