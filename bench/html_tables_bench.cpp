// The service's HTML with tables nested in each other, set into the view of
// an answer and laid out at the view's width, as a page does on the main
// thread. "raw" is the text layout given the HTML as it came: its time more
// than doubles with each level, so by default it runs at depths 10 and 15
// only; --raw-deep adds 20 (minutes) and 30 (days: it never ends in
// practice). "shown" is what HtmlView does: deep tables flattened first.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTextBrowser>
#include <QTextDocument>

#include <cstring>

#include "HtmlTables.h"
#include "HtmlView.h"

namespace {

QString nestedTables(int depth)
{
    QString html;
    for (int i = 1; i <= depth; ++i)
        html += QStringLiteral("<table border=\"1\" cellpadding=\"2\"><tr><td>第%1层 ").arg(i);
    html += QStringLiteral("最深处");
    for (int i = 1; i <= depth; ++i)
        html += QStringLiteral("</td><td>右%1</td></tr></table>").arg(i);
    return html;
}

// The whole text laid out at the view's width, as the shown view does.
QSizeF layOut(QTextBrowser &view)
{
    view.document()->setTextWidth(view.viewport()->width());
    return view.document()->size();
}

void raw(benchmark::State &state)
{
    const QString html = nestedTables(int(state.range(0)));
    QTextBrowser view;
    view.resize(345, 95);
    view.show();
    HtmlView::blockResources(view.document());
    for (auto _ : state) {
        view.setHtml(QStringLiteral("<body>") + html + QStringLiteral("</body>"));
        benchmark::DoNotOptimize(layOut(view));
    }
}

void shown(benchmark::State &state)
{
    const QString html = nestedTables(int(state.range(0)));
    HtmlView view(QColor(0xF6, 0xF6, 0xF6), nullptr, false);
    view.resize(345, 95);
    view.show();
    for (auto _ : state) {
        view.setFragment(html);
        benchmark::DoNotOptimize(layOut(view));
    }
}

void flattenOnly(benchmark::State &state)
{
    const QString html = nestedTables(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(content::flattenNestedTables(html));
}

} // namespace

int main(int argc, char **argv)
{
    bool deep = false;
    for (int i = 1; i < argc; ++i)
        deep |= std::strcmp(argv[i], "--raw-deep") == 0;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::RegisterBenchmark("setHtml/raw", raw)->Arg(10)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("setHtml/raw", raw)->Arg(15)->Iterations(1)->Unit(benchmark::kMillisecond);
    if (deep)
        benchmark::RegisterBenchmark("setHtml/raw", raw)->Arg(20)->Arg(30)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("setHtml/shown", shown)->Arg(10)->Arg(20)->Arg(30)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("flatten", flattenOnly)->Arg(10)->Arg(20)->Arg(30)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
