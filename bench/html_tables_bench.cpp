// The service's HTML set into the view of an answer (a row of the common
// questions, 345 x 92 on a 375 x 124 row) and laid out at the view's width,
// as the page does on the main thread: the fragments that once held it for
// seconds to minutes (stray cells closing rows, tables thirty deep in each
// spelling a text view takes for a table, tables directly in tables) and
// fragments built to cost the parser or the layout as much as their size
// allows. "shown" is the whole of it (parse, write, set, lay out);
// "write" the parse and the writing alone. Each reports, besides its time,
// the peak memory it added (the process's high-water mark, reset before it
// runs) and the size of what the view was given.
//
// "raw" gives the same text view the fragment as it came, for comparison; it
// runs only the tables ten deep by default (the others take seconds to
// days): --raw-all runs every one.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QTextBrowser>
#include <QTextDocument>

#include <cstring>
#include <vector>

#include "HelpModel.h"
#include "HtmlView.h"
#include "QAVC.h"
#include "ServiceHtml.h"

namespace {

QString repeat(const QString &unit, int times)
{
    QString out;
    for (int i = 0; i < times; ++i)
        out += unit;
    return out;
}

QString nested(int depth, const QString &open, const QString &close = QStringLiteral("</td></tr></table>"))
{
    QString html;
    for (int i = 1; i <= depth; ++i)
        html += open + QStringLiteral("第%1层 ").arg(i);
    return html + QStringLiteral("最深处") + repeat(close, depth);
}

struct Fragment
{
    const char *name;
    QString html;
    bool deep; // the raw text view takes more than seconds
};

std::vector<Fragment> fragments()
{
    // Formatting elements left open, each copied again into every paragraph
    // that follows them, as far as the parser is given the text.
    QString storm = QStringLiteral("<p>");
    for (int i = 0; i < 300; ++i)
        storm += QStringLiteral("<b x=%1>").arg(i);
    storm += repeat(QStringLiteral("</p><p>x"), 1800);
    // A long answer as an editor writes one: styled paragraphs, a list, a
    // table, links and pictures (about 30 KB).
    QString answer;
    for (int i = 0; i < 120; ++i)
        answer += QStringLiteral("<p style=\"text-align:left\"><span style=\"font-size:14px; color:rgb(51, 51, 51)\">"
                                 "第%1段：加速服务的常见问题与解答，<b>重点</b>见<a href=\"https://www.example.com/%1\">"
                                 "说明</a>。</span></p>")
                      .arg(i);
    answer += QStringLiteral("<ul>") + repeat(QStringLiteral("<li>步骤</li>"), 30) + QStringLiteral("</ul>");
    answer += QStringLiteral("<table border=\"1\">") +
              repeat(QStringLiteral("<tr><th>线路</th><td>延迟</td><td>地区</td><td>状态</td></tr>"), 20) +
              QStringLiteral("</table>");
    answer += repeat(QStringLiteral("<img src=\"https://www.example.com/a.png\" width=\"100\" height=\"60\">"), 8);
    const QString cell = QStringLiteral("<table border=\"1\" cellpadding=\"2\"><tr><td>");
    return {
        {"tables10", nested(10, cell), false},
        {"styled_answer_30k", answer, false},
        {"td_tr_211_bytes", repeat(QStringLiteral("<td></tr>"), 23) + QStringLiteral("text"), true},
        {"td_tr_x30", repeat(QStringLiteral("<td></tr>"), 30) + QStringLiteral("text"), true},
        {"tables30", nested(30, cell), true},
        {"tables30_upper", nested(30, QStringLiteral("<TABLE BORDER=1><TR><TD>")), true},
        {"tables30_blank", nested(30, QStringLiteral("< table><tr><td>")), true},
        {"tables30_entity", nested(30, QStringLiteral("<t&#97;ble><tr><td>")), true},
        {"tables30_quoted", nested(30, QStringLiteral("<\"table\"><tr><td>")), true},
        {"cells30_no_table", nested(30, QStringLiteral("<td>"), QStringLiteral("</td></tr>")), true},
        {"tables30_in_tables", nested(30, QStringLiteral("<table>"), QStringLiteral("</table>")), true},
        {"tables30_in_rows", nested(30, QStringLiteral("<table><tr>"), QStringLiteral("</tr></table>")), true},
        // As much as the parser and the layout are given at most.
        {"divs_64k", repeat(QStringLiteral("<div>"), 13107), true},
        {"lists_64k", repeat(QStringLiteral("<ul><li>"), 8192), true},
        {"bold_then_text_64k", repeat(QStringLiteral("<b>"), 10000) + repeat(QStringLiteral("x"), 35000), true},
        {"spans_then_td_end_64k", repeat(QStringLiteral("<span>"), 512) + repeat(QStringLiteral("</td>"), 12500), true},
        {"bold_then_p_end_64k", repeat(QStringLiteral("<b>"), 512) + repeat(QStringLiteral("</p>"), 16000), true},
        {"formatting_copied", storm, true},
        {"list_items_20000", QStringLiteral("<ul>") + repeat(QStringLiteral("<li>项</li>"), 20000), true},
        {"rows_2000", QStringLiteral("<table>") + repeat(QStringLiteral("<tr><td>格</td><td>格</td></tr>"), 2000),
         true},
        {"line_breaks_30000", repeat(QStringLiteral("行<br>"), 30000), true},
        {"text_200k", repeat(QStringLiteral("很长的答案 "), 40000), true},
    };
}

long statusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ').value(0).toLong();
    return 0;
}

// Peak memory added by the run: the high-water mark is reset to the
// resident size first (writing 5 to clear_refs).
struct PeakMemory
{
    PeakMemory()
    {
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");
        base = statusKb("VmRSS:");
    }
    double addedMb() const { return double(statusKb("VmHWM:") - base) / 1024.0; }
    long base;
};

// The page's own row: the answer view inside it, laid out at its width.
void shown(benchmark::State &state, const QString &html)
{
    QACell row;
    row.resize(375, 124);
    row.show();
    HelpModel model;
    model.title = QStringLiteral("问题");
    model.content = html;
    PeakMemory peak;
    for (auto _ : state) {
        row.setModel(model);
        QTextDocument *document = row.webView()->document();
        document->setTextWidth(row.webView()->viewport()->width());
        benchmark::DoNotOptimize(document->size());
        state.PauseTiming();
        model.content = QString(); // the next round sets the fragment anew
        row.setModel(model);
        model.content = html;
        state.ResumeTiming();
    }
    state.counters["peak_MB"] = peak.addedMb();
    state.counters["written_chars"] = double(content::ServiceHtml::write(html).size());
}

void write(benchmark::State &state, const QString &html)
{
    PeakMemory peak;
    for (auto _ : state)
        benchmark::DoNotOptimize(content::ServiceHtml::write(html));
    state.counters["peak_MB"] = peak.addedMb();
    state.counters["input_chars"] = double(html.size());
}

void raw(benchmark::State &state, const QString &html)
{
    QTextBrowser view;
    view.resize(345, 92);
    view.show();
    HtmlView::blockResources(view.document());
    PeakMemory peak;
    for (auto _ : state) {
        view.setHtml(QStringLiteral("<body>") + html + QStringLiteral("</body>"));
        view.document()->setTextWidth(view.viewport()->width());
        benchmark::DoNotOptimize(view.document()->size());
    }
    state.counters["peak_MB"] = peak.addedMb();
}

} // namespace

int main(int argc, char **argv)
{
    bool rawAll = false;
    for (int i = 1; i < argc; ++i)
        rawAll |= std::strcmp(argv[i], "--raw-all") == 0;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    for (const Fragment &f : fragments()) {
        const QString html = f.html;
        benchmark::RegisterBenchmark((std::string("shown/") + f.name).c_str(), [html](benchmark::State &s) {
            shown(s, html);
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("write/") + f.name).c_str(), [html](benchmark::State &s) {
            write(s, html);
        })->Unit(benchmark::kMillisecond);
        if (!f.deep || rawAll)
            benchmark::RegisterBenchmark((std::string("raw/") + f.name).c_str(),
                                         [html](benchmark::State &s) { raw(s, html); })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
