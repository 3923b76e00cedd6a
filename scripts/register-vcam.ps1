<#
.SYNOPSIS
    Registers the Harbinova virtual camera (quillonex_vcam.dll) so that video
    programs list it as a camera, or removes it again with -Unregister.

.DESCRIPTION
    Runs the system's 64-bit regsvr32 on the DLL. Registration writes
    machine-wide COM and DirectShow entries, so the script must run from an
    elevated PowerShell ("Run as administrator"). Registering again is safe:
    earlier entries are replaced, the camera is never listed twice.

.PARAMETER DllPath
    The DLL to register. By default the one beside this script, else the one
    in the Windows build folder of the source tree.

.PARAMETER Unregister
    Removes the camera instead of registering it.

.EXAMPLE
    .\register-vcam.ps1
.EXAMPLE
    .\register-vcam.ps1 -Unregister
#>
[CmdletBinding()]
param(
    [string]$DllPath,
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

if (-not $DllPath) {
    $candidates = @(
        (Join-Path $PSScriptRoot 'quillonex_vcam.dll'),
        (Join-Path $PSScriptRoot '..\build-windows\vcam\quillonex_vcam.dll')
    )
    $DllPath = $candidates | Where-Object { Test-Path -LiteralPath $_ -PathType Leaf } | Select-Object -First 1
    if (-not $DllPath) {
        Write-Host "quillonex_vcam.dll was not found; pass its location with -DllPath." -ForegroundColor Red
        exit 1
    }
}
if (-not (Test-Path -LiteralPath $DllPath -PathType Leaf)) {
    Write-Host "No such file: $DllPath" -ForegroundColor Red
    exit 1
}
# COM records the full path; a relative one would break as soon as the
# current folder changes.
$fullPath = (Resolve-Path -LiteralPath $DllPath).ProviderPath

# The DLL is 64-bit: use the 64-bit regsvr32 even from a 32-bit PowerShell,
# where System32 is redirected to the 32-bit folder.
$systemFolder = if ([Environment]::Is64BitProcess) { 'System32' } else { 'Sysnative' }
$regsvr32 = Join-Path $env:SystemRoot "$systemFolder\regsvr32.exe"

$arguments = @('/s')
if ($Unregister) { $arguments += '/u' }
$arguments += ('"{0}"' -f $fullPath)

$process = Start-Process -FilePath $regsvr32 -ArgumentList $arguments -Wait -PassThru -NoNewWindow
$action = if ($Unregister) { 'unregistered' } else { 'registered' }
if ($process.ExitCode -ne 0) {
    Write-Host "regsvr32 failed (exit code $($process.ExitCode)); the camera was not $action." -ForegroundColor Red
    exit $process.ExitCode
}
Write-Host "Harbinova virtual camera $action ($fullPath)."
exit 0
