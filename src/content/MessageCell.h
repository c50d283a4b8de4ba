#pragma once

#include <QWidget>

#include "MessageModel.h"

class FlatButton;
class HtmlView;
class QLineEdit;

// One message row: the title, the day it was sent (right) and the body as
// HTML (no scripts, nothing loaded) in a #F6F6F6 box. compact is the row of
// the small message window.
class MessageCell : public QWidget
{
    Q_OBJECT
public:
    explicit MessageCell(bool compact, QWidget *parent = nullptr);
    void setModel(const MessageModel &model);
    const MessageModel &model() const { return m_model; }
    FlatButton *timeLabel() const { return m_timeLabel; }
    FlatButton *priceLabel() const { return m_priceLabel; }
    HtmlView *webView() const { return m_webView; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    bool m_compact;
    MessageModel m_model;
    FlatButton *m_timeLabel = nullptr;
    QLineEdit *m_stuLabel = nullptr; // created with the row, not placed
    FlatButton *m_priceLabel = nullptr;
    HtmlView *m_webView = nullptr;
};
