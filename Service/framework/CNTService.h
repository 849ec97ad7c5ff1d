// CNTService: the base class of a service program. Holds the service's
// identity and installation settings, reports its status to the service
// manager under a lock, dispatches controls to overridable handlers, runs
// ServiceMain under the manager's dispatcher or on the console, performs the
// command-line actions (install, uninstall, start, pause, continue, stop),
// and reads and writes the service's registry parameters. Failures are a
// FALSE result plus a Win32 code; the command line shows a text for them.
#pragma once

#include <atomic>

#include "Service/framework/CNTServiceCommandLineInfo.h"
#include "Service/framework/CNTServiceTerminateException.h"
#include "Service/framework/CServiceEventSource.h"
#include "platform/strings/WipeString.h"
#include "platform/base/Base.h"
#include "platform/files/Files.h"
#include "platform/registry/Registry.h"
#include "platform/scm/Scm.h"
#include "platform/strings/Strings.h"
#include "platform/threads/Threads.h"

class CNTService {
public:
    CNTService();
    CNTService(LPCTSTR serviceName, LPCTSTR displayName, DWORD controlsAccepted, LPCTSTR description = nullptr);
    virtual ~CNTService();
    CNTService(const CNTService&) = delete;
    CNTService& operator=(const CNTService&) = delete;

    // ---- service parameters under the service's "Parameters" key
    virtual BOOL WriteParameterString(LPCTSTR section, LPCTSTR entry, LPCTSTR value);
    virtual BOOL WriteParameterInt(LPCTSTR section, LPCTSTR entry, int value);
    virtual BOOL WriteParameterStringArray(LPCTSTR section, LPCTSTR entry, const CStringArray& array);
    virtual BOOL WriteParameterBinary(LPCTSTR section, LPCTSTR entry, LPBYTE data, UINT bytes);
    virtual CString ReadParameterString(LPCTSTR section, LPCTSTR entry, LPCTSTR defaultValue = nullptr,
                                        DWORD* error = nullptr);
    virtual int ReadParameterInt(LPCTSTR section, LPCTSTR entry, int defaultValue = 0, DWORD* error = nullptr);
    virtual BOOL ReadParameterStringArray(LPCTSTR section, LPCTSTR entry, CStringArray& array);
    virtual BOOL ReadParameterBinary(LPCTSTR section, LPCTSTR entry, BYTE** data, ULONG* bytes);

    // ---- command line (the arguments kept by plat::RunProcess, the
    // program's entry)
    virtual void ParseCommandLine(CNTServiceCommandLineInfo& info);
    virtual DWORD ProcessShellCommand(CNTServiceCommandLineInfo& info);

    // ---- status and controls
    virtual BOOL ReportStatus(DWORD currentState, DWORD checkPoint = 0xFFFFFFFF, DWORD waitHint = 0xFFFFFFFF,
                              DWORD controlsAccepted = 0xFFFFFFFF);
    virtual BOOL ReportCurrentStatus();
    virtual BOOL RegisterCtrlHandler();
    virtual DWORD DispatchControl(DWORD control, DWORD eventType, LPVOID eventData);
    virtual void ServiceMain(DWORD argc, LPTSTR* argv);
    virtual void OnStop();
    virtual void OnPause();
    virtual void OnContinue();
    virtual void OnInterrogate();
    virtual void OnShutdown();
    virtual void OnParamChange();
    virtual DWORD OnHardwareProfileChange(DWORD eventType, LPVOID eventData);
    virtual DWORD OnPowerEvent(DWORD eventType, LPVOID eventData);
    virtual void OnNetBindAdd();
    virtual void OnNetBindRemove();
    virtual void OnNetBindEnable();
    virtual void OnNetBindDisable();
    virtual DWORD OnDeviceEvent(DWORD eventType, LPVOID eventData);
    virtual void OnUserControl(DWORD control);
    virtual BOOL StartCtrlDispatcher();

    // ---- working with the installed service
    // The state SetServiceToStatus brings the installed service to.
    enum class ServiceTarget { Start = 0, Pause = 1, Continue = 2, Stop = 3 };
    virtual BOOL SetServiceToStatus(ServiceTarget target, DWORD& error, DWORD timeout, DWORD pollInterval);
    virtual BOOL Install(CString& errorText, DWORD& error);
    virtual BOOL Uninstall(CString& errorText, DWORD& error, DWORD timeout);
    virtual void RunInConsole();
    virtual void ShowHelp();
    virtual BOOL FindInstalledInstances(CStringArray& instances, DWORD& error);
    virtual void RunServiceMain(DWORD argc, LPTSTR* argv);

    // ---- texts and ids
    virtual CString FormatErrorText(UINT stringId, DWORD error, BOOL forEvent);
    virtual UINT MapStringId(UINT stringId);
    virtual DWORD MapEventId(DWORD eventId);
    virtual CString GetSystemErrorText(DWORD error);

    virtual BOOL ReportStatusEx(DWORD currentState, DWORD checkPoint, DWORD waitHint, DWORD controlsAccepted,
                                DWORD win32ExitCode, DWORD serviceSpecificExitCode);
    // A new buffer (delete[] by the caller) of the dependency names, each
    // with its NUL, and a final NUL.
    virtual LPTSTR BuildDependencyList();
    virtual BOOL OnConsoleCtrl(DWORD ctrlType);

    // ---- identity
    void SetServiceName(LPCTSTR name) { m_sServiceName = name; }
    void SetDisplayName(LPCTSTR name);
    void SetDescription(LPCTSTR description) { m_sDescription = description; }
    CString GetServiceName() const { return m_sServiceName; }
    CString GetDisplayName() const { return m_sDisplayName; }
    CString GetDescription() const { return m_sDescription; }
    DWORD GetCurrentState() const { return m_dwCurrentState; }
    CServiceEventSource& GetEventLogSource() { return m_EventLogSource; }

    // ---- static entry points, through the process's one service object
    static void ServiceMainProc(DWORD argc, LPTSTR* argv);
    static DWORD HandlerExProc(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context);
    static void HandlerProc(DWORD control);
    static BOOL ConsoleCtrlProc(DWORD ctrlType);

    // Set by the constructor, cleared by the destructor; read by the
    // console-signal thread, so the destructor waits for a console event
    // being handled by this object.
    static std::atomic<CNTService*> s_pInstance;

    // Installation settings.
    DWORD m_dwServiceType;
    DWORD m_dwStartType;
    DWORD m_dwErrorControl;
    CString m_sLoadOrderGroup;
    CString m_sUserName;
    CString m_sPassword;
    CString m_sMessageFile;
    CStringArray m_sDependencies;
    BOOL m_bEventLogging;

protected:
    void Initialize(LPCTSTR serviceName, LPCTSTR displayName, DWORD controlsAccepted, LPCTSTR description);
    // Reports an information event with the display name as its insert.
    void ReportLifeCycleEvent(DWORD eventId);
    // Opens HKLM\SYSTEM\CurrentControlSet\Services\<name>\Parameters\<section>
    // for reading or writing; the error of the first failing step.
    LONG OpenParameterKey(LPCTSTR section, BOOL write, HKEY& key);
    LONG OpenParametersRoot(REGSAM access, HKEY& key);
    // Shows a command-line action's message unless silent.
    virtual void ShowMessage(const CString& text, BOOL silent);
    // A command-line action that sets the service's state, with its
    // failure message.
    void SetServiceToStatusOrShow(ServiceTarget target, UINT failMessage, const CNTServiceCommandLineInfo& info,
                                  DWORD& error);

    SERVICE_STATUS_HANDLE m_hStatus;
    DWORD m_dwServiceControlsAccepted;
    DWORD m_dwCheckPoint;
    DWORD m_dwWaitHint;
    DWORD m_dwCurrentState;
    CString m_sServiceName;
    CString m_sDisplayName;
    CString m_sDescription;
    CServiceEventSource m_EventLogSource;
    CRITICAL_SECTION m_csStatus;
    BOOL m_bRegistryFlush;
    BOOL m_bAllowCommandLine;
    BOOL m_bAllowNameChange;
    BOOL m_bAllowDescriptionChange;
    BOOL m_bAllowDisplayNameChange;
    BOOL m_bUseConsole;
    CString m_sBinaryPath;
    // The extended handler registration; null falls back to the older one.
    SERVICE_STATUS_HANDLE (*m_lpfnRegisterServiceCtrlHandlerEx)(LPCWSTR, LPHANDLER_FUNCTION_EX, LPVOID);
};
