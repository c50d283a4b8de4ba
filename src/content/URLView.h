#pragma once

#include <QWidget>

#include <vector>

#include "RemoteConfigModels.h"
#include "URLModel.h"
#include "base/TimeSource.h"

class FlatButton;
class QLabel;
class RowTable;

// The banner and links view: the banner picture (the banner entries of type
// "7" of the remote configuration's ad list, one at a time, the next every
// 5 s; a click opens the entry's address in the browser, http or https only)
// above a table of link rows. One timer drives the banner: it starts again
// from the entry shown whenever the entries change and ends with the view.
// Main thread.
class URLView : public QWidget
{
    Q_OBJECT
public:
    static constexpr qint64 kAdvanceMs = 5000;

    explicit URLView(QWidget *parent = nullptr);
    ~URLView() override;

    RowTable *tableView() const { return m_tableView; }
    QLabel *imageView() const { return m_imageView; }
    FlatButton *imageButton() const { return m_imageButton; }
    std::vector<URLModel> dataList;
    qint64 index = 0;
    // The banner entry shown (an empty one when there is none).
    ADModel currentAd() const;
    static std::vector<ADModel> bannerEntries();
    void reloadLinks();

public Q_SLOTS:
    void onClickImage();
    // Shows the entry at index again (the first once index is past the end)
    // and starts the 5-second advance anew.
    void rotateAd();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void setupUI();
    void showAdImage();
    void openAd();
    void advance();
    RowTable *m_tableView = nullptr;
    QLabel *m_imageView = nullptr;
    FlatButton *m_imageButton = nullptr;
    TimeSource::TaskId m_timer = 0;
};
