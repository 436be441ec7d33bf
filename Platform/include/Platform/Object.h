// CObject with its run-time class record, and the exception classes of the platform.
#ifndef PLATFORM_OBJECT_H
#define PLATFORM_OBJECT_H

#include <Platform/Export.h>
#include <Platform/String.h>
#include <Platform/Types.h>

class CObject;

// What a class tells of itself at run time. The records are constant: any thread may read them.
struct PLATFORM_API CRuntimeClass {
    const char* m_pszClassName;         // the class's name
    int m_nObjectSize;                  // sizeof the class, in bytes
    unsigned int m_nSchema;             // schema number; 0xFFFF: not serialisable
    CObject* (*m_pfnCreateObject)();    // null: objects cannot be created from the record
    const CRuntimeClass* m_pBaseClass;  // null for CObject itself

    // True when this class is pBase or derives from it.
    BOOL IsDerivedFrom(const CRuntimeClass* pBase) const;
};

// The record of class name, as a pointer to const CRuntimeClass.
#define RUNTIME_CLASS(name) (&name::class##name)

class PLATFORM_API CObject {
public:
    static const CRuntimeClass classCObject;

    virtual const CRuntimeClass* GetRuntimeClass() const;
    virtual ~CObject();
    // Slots kept for hosts that override them; the stand-in never calls them.
    virtual void Serialize() {}
    virtual void AssertValid() const {}
    virtual void Dump() const {}

    BOOL IsKindOf(const CRuntimeClass* pClass) const { return GetRuntimeClass()->IsDerivedFrom(pClass); }

protected:
    CObject() = default;
    CObject(const CObject&) = default;
    CObject& operator=(const CObject&) = default;
};

// Base of the exceptions that the platform and the library throw, always as pointers made with new.
// Whoever catches one owns it and ends its life with Delete. One thread at a time per object; it
// may be handed to another thread than the one that threw it.
class PLATFORM_API CException : public CObject {
public:
    static const CRuntimeClass classCException;

    explicit CException(BOOL bAutoDelete = TRUE) : m_bAutoDelete(bAutoDelete) {}
    ~CException() override;
    const CRuntimeClass* GetRuntimeClass() const override;

    // Frees an exception made with new (bAutoDelete TRUE); one that lives elsewhere is left alone.
    void Delete();

    // Copies the message, cut to nMaxError - 1 bytes and terminated, into pszError (nothing when
    // nMaxError is 0). Returns TRUE when a message was available. The base has none: FALSE, "".
    virtual BOOL GetErrorMessage(char* pszError, unsigned int nMaxError, unsigned int* pnHelpContext = nullptr);
    // Shows the message through AfxMessageBox and returns the button chosen.
    virtual int ReportError(unsigned int nType = MB_OK, unsigned int nMessageID = 0);

protected:
    BOOL m_bAutoDelete;  // Delete frees the object
};

// An I/O error, with the errno that caused it and the path of the file concerned.
class PLATFORM_API CFileException : public CException {
public:
    static const CRuntimeClass classCFileException;

    CFileException(int nOsError = 0, const char* pszFileName = nullptr)
        : m_nOsError(nOsError), m_strFileName(pszFileName)
    {}
    ~CFileException() override;
    const CRuntimeClass* GetRuntimeClass() const override;

    // "<path>: <text of the errno>"
    BOOL GetErrorMessage(char* pszError, unsigned int nMaxError, unsigned int* pnHelpContext = nullptr) override;

    // Throws a new CFileException* with the errno and the path; errno is set to it as well.
    [[noreturn]] static void ThrowOsError(int nOsError, const char* pszFileName);

    int m_nOsError;         // errno of the failed call; 0 when unknown
    CString m_strFileName;  // full path of the file
};

#endif
