// Heap-owned strings and the string interning table of the kit.
#include "motion/base/kq_string.h"

namespace Kiviq {

sstring::~sstring() {
    if (text) kqDeleteArray(text);
}

void sstring::add(const char* more) {
    unsigned oldLength = length();
    unsigned moreLength = more ? static_cast<unsigned>(std::strlen(more)) : 0;
    // The joined text is complete before the old block is freed, so more may point into this
    // string's own text. When the allocation gives null, the old text stays as it was.
    char* joined = kqNewArray<char>(oldLength + moreLength + 1);
    if (!joined) return;
    if (oldLength) std::memcpy(joined, text, oldLength);
    if (moreLength) std::memcpy(joined + oldLength, more, moreLength);
    joined[oldLength + moreLength] = '\0';
    if (text) kqDeleteArray(text);
    text = joined;
}

unsigned sstring::length() const { return text ? static_cast<unsigned>(std::strlen(text)) : 0; }

stringToIntMapBase::~stringToIntMapBase() = default;

int stringToIntMap::add(const char* s) { return find(s, true); }

int stringToIntMap::find(const char* s, bool create) {
    auto at = numbers.find(s);
    if (at != numbers.end()) return at->second;
    if (!create) return -1;
    // The next number is the count so far, which is also the index push_back is about to fill, so
    // the two containers must grow together. After "a" and "b", a new "c" gets 2 and getName(2)
    // gives back its pointer.
    int number = static_cast<int>(names.size());
    numbers.emplace(s, number);
    names.push_back(s);
    return number;
}

int stringToIntMap::getIndex(const char* s) const {
    auto at = numbers.find(s);
    return at != numbers.end() ? at->second : -1;
}

const char* stringToIntMap::getName(int i) const {
    if (i < 0 || static_cast<unsigned>(i) >= names.size()) return nullptr;
    return names[static_cast<unsigned>(i)];
}

int stringToIntMap::getSize() const { return static_cast<int>(names.size()); }

}  // namespace Kiviq
