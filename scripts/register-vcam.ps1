<#
.SYNOPSIS
    Registers the Harbinova virtual cameras so that video programs list them
    as cameras, or removes them again with -Unregister.

.DESCRIPTION
    A camera of this kind is loaded into the video program itself, so a
    64-bit program needs the 64-bit DLL (quillonex_vcam64.dll) and a 32-bit
    program the 32-bit one (quillonex_vcam32.dll). Both are registered: the
    64-bit DLL by the system's 64-bit regsvr32 (System32), the 32-bit DLL by
    the 32-bit one (SysWOW64; System32 on 32-bit Windows, which takes the
    32-bit DLL alone). Each result is reported.

    On 64-bit Windows the Media Foundation camera (quillonex_mfcam.dll) is
    registered too, by the 64-bit regsvr32: the class Windows 11 loads for
    programs that list Media Foundation cameras alone, once the receiver
    publishes the camera. Windows' Frame Server loads that DLL as LOCAL
    SERVICE, which cannot read the folders of a user profile (they admit
    their user, SYSTEM and administrators alone): from a folder inside
    C:\Users the script refuses to register it, says why, and registers the
    other cameras.

    Registration writes machine-wide COM and DirectShow entries, so the script
    must run from an elevated PowerShell ("Run as administrator"). Registering
    again is safe: earlier entries are replaced, the camera is never listed
    twice.

.PARAMETER Folder
    The folder holding the DLLs. By default the folder of this script, else
    the Windows build folders of the source tree (build-windows\vcam,
    build-windows\mfcam and build-windows32\vcam).

.PARAMETER Unregister
    Removes the camera instead of registering it.

.EXAMPLE
    .\register-vcam.ps1
.EXAMPLE
    .\register-vcam.ps1 -Unregister
#>
[CmdletBinding()]
param(
    [string]$Folder,
    [switch]$Unregister
)

Set-StrictMode -Version Latest
$ErrorActionPreference = 'Stop'

$identity = [Security.Principal.WindowsIdentity]::GetCurrent()
$principal = New-Object Security.Principal.WindowsPrincipal($identity)
if (-not $principal.IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)) {
    Write-Host 'The virtual camera can only be registered by an administrator.' -ForegroundColor Red
    Write-Host 'Open PowerShell with "Run as administrator" and run this script again.'
    exit 1
}

$windows64 = [Environment]::Is64BitOperatingSystem
# From a 32-bit PowerShell, System32 is redirected to the 32-bit folder;
# Sysnative names the real one.
$nativeSystem = if ([Environment]::Is64BitProcess -or -not $windows64) { 'System32' } else { 'Sysnative' }
$wow64System = if ($windows64) { 'SysWOW64' } else { 'System32' }

# The DLL of one bitness: in -Folder, else beside this script, else in the
# source tree's build folder of that bitness.
function Find-Dll([string]$name, [string]$buildFolder) {
    $candidates = if ($Folder) { @(Join-Path $Folder $name) } else {
        @((Join-Path $PSScriptRoot $name), (Join-Path $PSScriptRoot "..\$buildFolder\$name"))
    }
    $found = $candidates | Where-Object { Test-Path -LiteralPath $_ -PathType Leaf } | Select-Object -First 1
    # COM records the full path; a relative one would break as soon as the
    # current folder changes.
    if ($found) { return (Resolve-Path -LiteralPath $found).ProviderPath }
    return $null
}

# Why the Frame Server (LOCAL SERVICE) could not load a DLL at $path, or
# nothing: the folders of user profiles admit their user, SYSTEM and
# administrators alone.
function Get-UnreadableByFrameServer([string]$path) {
    $profileList = Get-ItemProperty -LiteralPath 'HKLM:\SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList'
    $profiles = [Environment]::ExpandEnvironmentVariables($profileList.ProfilesDirectory).TrimEnd('\') + '\'
    if ($path.StartsWith($profiles, [StringComparison]::OrdinalIgnoreCase)) {
        return "it lies in a user profile ($profiles), which Windows' Frame Server (LOCAL SERVICE) cannot read"
    }
    return $null
}

$cameras = @()
if ($windows64) {
    $cameras += [pscustomobject]@{ Name = 'quillonex_vcam64.dll'; Build = 'build-windows\vcam'; System = $nativeSystem; For = '64-bit programs' }
    $cameras += [pscustomobject]@{ Name = 'quillonex_mfcam.dll'; Build = 'build-windows\mfcam'; System = $nativeSystem; For = 'Media Foundation programs' }
}
$cameras += [pscustomobject]@{ Name = 'quillonex_vcam32.dll'; Build = 'build-windows32\vcam'; System = $wow64System; For = '32-bit programs' }

$action = if ($Unregister) { 'unregistered' } else { 'registered' }
$failures = 0
foreach ($camera in $cameras) {
    $path = Find-Dll $camera.Name $camera.Build
    if (-not $path) {
        $where = if ($Folder) { $Folder } else { 'beside this script or in the build folder' }
        Write-Host "$($camera.Name) was not found ($where); the camera for $($camera.For) was not $action." -ForegroundColor Red
        $failures++
        continue
    }
    if ($camera.Name -eq 'quillonex_mfcam.dll' -and -not $Unregister) {
        $reason = Get-UnreadableByFrameServer $path
        if ($reason) {
            Write-Host "$path was not registered: $reason. Move this folder out of the user profile (for example to C:\Program Files\Harbinova) and run the script again." -ForegroundColor Red
            $failures++
            continue
        }
    }
    $regsvr32 = Join-Path $env:SystemRoot "$($camera.System)\regsvr32.exe"
    $arguments = @('/s')
    if ($Unregister) { $arguments += '/u' }
    $arguments += ('"{0}"' -f $path)
    $process = Start-Process -FilePath $regsvr32 -ArgumentList $arguments -Wait -PassThru -NoNewWindow
    if ($process.ExitCode -ne 0) {
        Write-Host "regsvr32 failed on $path (exit code $($process.ExitCode)); the camera for $($camera.For) was not $action." -ForegroundColor Red
        $failures++
        continue
    }
    Write-Host "Harbinova virtual camera for $($camera.For) $action ($path)."
}
if ($failures -gt 0) { exit 1 }
exit 0
