#pragma once

#include <QWidget>

#include <vector>

#include "BaseVC.h"
#include "HelpModel.h"

class FlatButton;
class HtmlView;
class RowTable;

// One question of the common-questions page: its title over its answer,
// which is shown as HTML (no scripts, nothing loaded) in a #F6F6F6 box.
class QACell : public QWidget
{
    Q_OBJECT
public:
    explicit QACell(QWidget *parent = nullptr);
    void setModel(const HelpModel &model);
    const HelpModel &model() const { return m_model; }
    FlatButton *timeLabel() const { return m_timeLabel; }
    HtmlView *webView() const { return m_webView; }

private:
    HelpModel m_model;
    FlatButton *m_timeLabel = nullptr;
    HtmlView *m_webView = nullptr;
};

// The common-questions page (375 x 360): a dark header with the title and a
// back button over the list of questions, each with its answer. It asks
// "mac/Config/Questions" once when its view loads. Main thread.
class QAVC : public BaseVC
{
    Q_OBJECT
public:
    explicit QAVC(QObject *parent = nullptr);

    const std::vector<HelpModel> &dataList() const { return m_dataList; }
    RowTable *tableView() const { return m_tableView; }
    FlatButton *backButton() const { return m_back; }
    void requestQuestions();

    // Sends "mac/Config/Questions" (keyword "") and hands over the outcome.
    template <typename F>
    static void sendQuestions(QObject *context, F done);

public Q_SLOTS:
    void onClickClose();

protected:
    void viewDidLoad() override;

private:
    void setupUI();
    std::vector<HelpModel> m_dataList;
    RowTable *m_tableView = nullptr;
    FlatButton *m_back = nullptr;
};

#include <QPointer>

#include "ContentSupport.h"
#include "VQNetWork.h"

template <typename F>
void QAVC::sendQuestions(QObject *context, F done)
{
    QPointer<QObject> guard(context);
    VQNetWork::shared().sendRequest<HelpListModel>(
        content::apiURL("mac/Config/Questions"), VQNetWork::Method::Post, {{QStringLiteral("keyword"), QString()}},
        [guard, done](const NetworkResult<HelpListModel> &result) {
            if (guard)
                done(result);
        });
}
