#pragma once

#include "BaseVC.h"

class FlatButton;
class QTextEdit;

// The terms sheet: the terms of service (the deployment's "terms_file",
// plain text) in a scrolling text view, with Later and Accept in the bottom
// right corner. Accept records the acceptance (ServiceManager) and closes the
// sheet; Later only closes it. Without a readable terms text the sheet says
// so and Accept stays disabled. Opened with present(), which fits the sheet
// (at most 600 x 450) inside the main page. Main thread.
class TextFieldVC : public BaseVC
{
    Q_OBJECT
public:
    explicit TextFieldVC(QObject *parent = nullptr);
    ~TextFieldVC() override;

    // Animated, with the mask, at the sheet size fitted into the host.
    void present();
    // The sheet size inside a host of hostSize.
    static QSizeF fittedSize(const QSizeF &hostSize);
    // The terms text; null when the file is missing, unreadable or empty.
    static QString loadTerms();

    QTextEdit *textView() const { return m_textView; }
    FlatButton *acceptButton() const { return m_acceptButton; }
    FlatButton *laterButton() const { return m_laterButton; }
    bool hasTerms() const { return m_hasTerms; }

public Q_SLOTS:
    void onClickAccept();
    void onClickLater();

protected:
    void viewDidLoad() override;

private:
    void setupUI();
    void retranslate();

    QTextEdit *m_textView = nullptr;
    FlatButton *m_acceptButton = nullptr;
    FlatButton *m_laterButton = nullptr;
    bool m_hasTerms = false;
};
