// Plain-text model files shared by the numeric libraries.
//
// The recogniser keeps its trained numbers (network weights, mean image, projections) as
// text with no header: every value printed "%4.4f,\t", a line break after each row, and
// read back with the scan format "%lf,\t" (a number, a comma, then any white space) and
// "\n" (any white space) after each row. The files are exchanged between training and
// recognition and must read the same on every machine, so both directions run in the
// "C" locale whatever locale the desktop session uses: under a comma-decimal locale a
// plain printf would write "0,5000,\t" and the reader would split it into two values.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <vector>

namespace vizara {

// Switches the calling thread (only) to the "C" locale for the lifetime of the object.
class CLocaleScope {
public:
    CLocaleScope() : cLocale_(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr)))
    {
        if (cLocale_ != static_cast<locale_t>(nullptr))
            previous_ = uselocale(cLocale_);
    }
    ~CLocaleScope()
    {
        if (cLocale_ != static_cast<locale_t>(nullptr)) {
            uselocale(previous_);
            freelocale(cLocale_);
        }
    }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t cLocale_;
    locale_t previous_ = static_cast<locale_t>(nullptr);
};

// One model file opened for writing ("w") or reading ("r"); closed when destroyed.
// A file that cannot be opened makes the object false and every call a no-op.
class CModelTextFile {
public:
    CModelTextFile(const char* path, const char* mode) : file_(std::fopen(path, mode)) {}
    ~CModelTextFile()
    {
        if (file_ != nullptr)
            std::fclose(file_);
    }
    CModelTextFile(const CModelTextFile&) = delete;
    CModelTextFile& operator=(const CModelTextFile&) = delete;

    explicit operator bool() const { return file_ != nullptr; }

    void WriteValue(double value)
    {
        if (file_ != nullptr)
            std::fprintf(file_, "%4.4f,\t", value);
    }
    void EndRow()
    {
        if (file_ != nullptr)
            std::fputc('\n', file_);
    }
    // Scans one value into *value; on failure *value is left untouched and false returned.
    bool ReadValue(double* value)
    {
        return file_ != nullptr && std::fscanf(file_, "%lf,\t", value) == 1;
    }
    void SkipRowEnd()
    {
        if (file_ != nullptr) {
            const int ignored = std::fscanf(file_, "\n");
            (void)ignored;
        }
    }

private:
    std::FILE* file_;
    CLocaleScope locale_;
};

// A trained value is a few units at most (pictures normalised to a spread of 0.2, unit-length
// projections, network weights); beyond this bound a value is damage, and products of such
// values would overflow to infinity on the way to a name.
inline constexpr double kModelValueLimit = 1e9;
// The most bytes one value within the bound takes as written: "-1000000000.0000,\t".
inline constexpr std::size_t kModelValueMaxBytes = 18;

// Reads the values of a whole model file's text as the writer prints them: a decimal number
// (sign, digits, a point and digits; no exponent, no "nan" or "inf"), finite and within
// kModelValueLimit, then a comma; white space around. Appends them to *values and returns true
// when the whole text is such values; otherwise returns false with *bad set to the index of
// the first value that is not one.
inline bool ParseModelValues(const char* text, std::size_t size, std::vector<double>* values, std::size_t* bad)
{
    CLocaleScope cLocale;
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0;
    for (;;) {
        while (i < size && space(text[i]))
            ++i;
        if (i == size)
            return true;
        *bad = values->size();
        const std::size_t start = i;
        if (text[i] == '-')
            ++i;
        std::size_t digits = 0;
        while (i < size && digit(text[i]))
            ++i, ++digits;
        if (i < size && text[i] == '.') {
            ++i;
            while (i < size && digit(text[i]))
                ++i, ++digits;
        }
        if (digits == 0 || i == size || text[i] != ',' || i - start > 40)
            return false;
        char number[48];
        for (std::size_t k = start; k < i; ++k)
            number[k - start] = text[k];
        number[i - start] = '\0';
        const double value = std::strtod(number, nullptr);
        if (!std::isfinite(value) || std::fabs(value) > kModelValueLimit)
            return false;
        values->push_back(value);
        ++i;  // the comma
    }
}

}  // namespace vizara
