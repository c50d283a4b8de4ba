#pragma once

// The content pages' interface texts in traditional Chinese and English.
class ContentTexts
{
public:
    // Adds them to the interface's text forms (TextForms).
    static void install();
};
