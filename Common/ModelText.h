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

#include <cstdio>
#include <locale.h>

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

}  // namespace vizara
