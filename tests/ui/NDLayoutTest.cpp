/*
 * Checks the layout object that ndLayout() attaches to a widget. A test describes each item by
 * sizes and edge pins, lists the items in the container's layoutviews and calls layout(), which
 * adopts the items as children, builds the constraints and sets the geometries. The expected
 * rectangles follow from adding up margins and sizes by hand.
 */
#include "GuiFixture.h"

#include "NDLayout.h"

namespace {

using NDLayoutGui = GuiFixture;

// With a null parent the item is free until a layout adopts it; from then on the container owns
// it.
QWidget *item(QWidget *parent, int height)
{
    auto *w = new QWidget(parent);
    ndLayout(w).layouts.append(NDLayoutEnum::Dimension(NSLayoutAttribute::Height, height));
    return w;
}

} // namespace

TEST_F(NDLayoutGui, AVerticalListStacksItsItemsWithMargins)
{
    QWidget list;
    list.resize(200, 300);
    list.show();
    QList<QWidget *> items{item(nullptr, 20), item(nullptr, 30), item(nullptr, 40)};
    // In a vertical list a top pin is the gap to the item before, or to the container for the
    // first one. That gives tops of 10, 10 + 20 + 10 = 40 and 40 + 30 + 10 = 80, and a width of
    // 200 - 8 - 8 = 184.
    for (QWidget *w : items) {
        ndLayout(w).pinEdge(NSLayoutAttribute::Left, 8).pinEdge(NSLayoutAttribute::Right, 8).pinEdge(NSLayoutAttribute::Top, 10);
    }
    ndLayout(items.last()).pinEdge(NSLayoutAttribute::Bottom, 10);
    NDLayout &layout = ndLayout(&list);
    layout.layoutviews = items;
    layout.layout();

    EXPECT_EQ(items[0]->geometry(), QRect(8, 10, 184, 20));
    EXPECT_EQ(items[1]->geometry(), QRect(8, 40, 184, 30));
    EXPECT_EQ(items[2]->geometry().top(), 80);
    // The last one is tied to the bottom: the list needs its height plus 10.
    EXPECT_EQ(list.sizeHint(), QSize(8 + 8, 80 + 40 + 10));
    for (QWidget *w : items)
        EXPECT_EQ(w->parentWidget(), &list);

    // Left and right ignore the relation; the list keeps one set of constraints.
    const auto count = layout.layoutConstraints.size();
    // A second run must replace the constraints, not add to them, or the count would grow with
    // every layout.
    layout.layout();
    EXPECT_EQ(layout.layoutConstraints.size(), count);
    // No layout() call follows: resizing the container alone moves the items, here to a width of
    // 300 - 16 = 284.
    list.resize(300, 300);
    EXPECT_EQ(items[0]->geometry(), QRect(8, 10, 284, 20));
}

TEST_F(NDLayoutGui, ConstraintsOfTheLatestLayoutOnly)
{
    QWidget list;
    QWidget *a = item(nullptr, 10);
    ndLayout(a).pinEdge(NSLayoutAttribute::Top, 5);
    NDLayout &layout = ndLayout(&list);
    layout.layoutviews = {a};
    layout.layout();
    ASSERT_EQ(layout.layoutConstraints.size(), 2); // height and top
    // Kept apart from the list, so that its state can still be read after the next layout has
    // dropped it.
    auto first = layout.layoutConstraints.first();
    layout.layoutviews.clear();
    layout.layout();
    EXPECT_TRUE(layout.layoutConstraints.isEmpty());
    EXPECT_FALSE(first->active);
}

TEST_F(NDLayoutGui, HorizontalModePinsTopAndBottomToTheContainer)
{
    QWidget row;
    row.resize(300, 50);
    row.show();
    QWidget *a = item(nullptr, 0);
    QWidget *b = item(nullptr, 0);
    for (QWidget *w : {a, b}) {
        NDLayout &own = ndLayout(w);
        // Removes the zero height that item() added. It would clash with the height that follows
        // from the top and bottom pins, 50 - 4 - 4 = 42.
        own.clearItems();
        own.layouts.append(NDLayoutEnum::Dimension(NSLayoutAttribute::Width, 40));
        own.layouts.append(NDLayoutEnum::PinEdge(NSLayoutAttribute::Left, 6));
        own.layouts.append(NDLayoutEnum::PinEdge(NSLayoutAttribute::Top, 4, NSLayoutRelation::GreaterThanOrEqual));
        own.layouts.append(NDLayoutEnum::PinEdge(NSLayoutAttribute::Bottom, 4, NSLayoutRelation::LessThanOrEqual));
    }
    NDLayout &layout = ndLayout(&row);
    layout.mode = NDLayoutModeEnum::Horizontal;
    layout.layoutviews = {a, b};
    layout.layout();
    EXPECT_EQ(a->geometry(), QRect(6, 4, 40, 42));
    // In a row the left pin is the gap to the item before: 6 + 40 + 6 = 52.
    EXPECT_EQ(b->geometry(), QRect(52, 4, 40, 42));
    // The pins asked for "at least" and "at most", yet in horizontal mode top and bottom must come
    // out as equalities.
    for (const auto &c : layout.layoutConstraints) {
        if (c->firstAttribute == NSLayoutAttribute::Top || c->firstAttribute == NSLayoutAttribute::Bottom) {
            EXPECT_EQ(c->relation, NSLayoutRelation::Equal);
        }
    }
}

TEST_F(NDLayoutGui, AViewListedTwiceFollowsTheViewBeforeItsFirstOccurrence)
{
    QWidget list;
    list.resize(100, 200);
    list.show();
    QWidget *a = item(nullptr, 10);
    QWidget *b = item(nullptr, 20);
    ndLayout(a).pinEdge(NSLayoutAttribute::Top, 1);
    ndLayout(b).pinEdge(NSLayoutAttribute::Top, 2);
    NDLayout &layout = ndLayout(&list);
    // The position is looked up by first occurrence, so the second b also follows a. Tied to
    // itself, b would have to start 2 below its own bottom, which cannot be met.
    layout.layoutviews = {a, b, b};
    layout.layout();
    EXPECT_EQ(b->geometry().top(), 1 + 10 + 2);

    // A view nobody set up gets an empty layout and no constraints.
    auto *bare = new QWidget;
    layout.layoutviews = {bare};
    layout.layout();
    EXPECT_TRUE(layout.layoutConstraints.isEmpty());
    EXPECT_TRUE(ndLayout(bare).layouts.isEmpty());
    // The layout object is made once per widget; repeated calls must return the same one, or
    // settings made through it would be lost.
    EXPECT_EQ(&ndLayout(bare), &ndLayout(bare));
}

TEST_F(NDLayoutGui, ArrangedViewsAreLaidOutRecursively)
{
    QWidget outer;
    outer.resize(200, 200);
    outer.show();
    auto *section = new QWidget;
    QWidget *row = item(nullptr, 15);
    ndLayout(row).pinEdge(NSLayoutAttribute::Top, 3).pinEdge(NSLayoutAttribute::Left, 0).pinEdge(NSLayoutAttribute::Right, 0).pinEdge(NSLayoutAttribute::Bottom, 3);
    ndLayout(section).layoutviews = {row};
    ndLayout(section).pinEdge(NSLayoutAttribute::Top, 10).pinEdge(NSLayoutAttribute::Left, 8).pinEdge(NSLayoutAttribute::Right, 8);
    ndLayout(&outer).layoutviews = {section};
    // Only the outer layout is started; it lays out the section's own list too. The section has no
    // height of its own and gets it from its row: 3 + 15 + 3 = 21.
    ndLayout(&outer).layout();
    EXPECT_EQ(section->geometry(), QRect(8, 10, 184, 21));
    EXPECT_EQ(row->parentWidget(), section);
    EXPECT_EQ(row->geometry(), QRect(0, 3, 184, 15));
}
