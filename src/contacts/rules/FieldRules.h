#pragma once

#include <QString>

// Input rules of the contact fields: what may be typed or pasted, how the birthdate
// parts step, clamp and fill up, and how much room the note has left. Pure functions on
// the fields' texts, so the window only wires them to its controls' events.
namespace fieldrules {

// Key filters for TextBox::KeyPress: return the code when admitted; otherwise set it to
// 0 and return 0. Backspace (8) always passes, every other control code is dropped.
int filterDigits(int& keyAscii);
int filterEmailChars(int& keyAscii);
int filterUrlChars(int& keyAscii);

// Filters for TextBox::setInputFilter: pasted or dropped text keeps only the characters
// the field's key filter admits (the box applies its maximum length afterwards).
QString keepDigits(const QString& pasted);
QString keepEmailChars(const QString& pasted);
QString keepUrlChars(const QString& pasted);

enum class DatePart { Day, Month, Year };

// One click on an arrow button (delta +1 or -1). Empty text and text that is no whole
// number give the start value ("01", "1950").
QString step(DatePart part, const QString& text, int delta);
// The text the field must hold after a change: above the maximum becomes the maximum;
// anything else, including text that is no whole number, is returned unchanged.
QString clamp(DatePart part, const QString& text);
// Leaving the field: fill up to full width ("7" -> "07", "75" -> "1975"), "00" -> "".
QString normalise(DatePart part, const QString& text);

// Characters still free in the note (negative when a stored note is longer).
int leftChars(const QString& info);

}  // namespace fieldrules
