# PowerShell completion for velmor-registry.
#
#   velmor-registry completion powershell | Out-String | Invoke-Expression
#
# in $PROFILE loads it in every session.

Register-ArgumentCompleter -Native -CommandName 'velmor-registry', 'velmor-registry.exe' -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)

    # The words before the cursor, and the word the cursor stands in, cut at
    # the cursor (empty after a space).
    $words = @()
    $current = ''
    foreach ($element in $commandAst.CommandElements) {
        $extent = $element.Extent
        if ($extent.EndOffset -lt $cursorPosition) {
            $words += $extent.Text
        } elseif ($extent.StartOffset -le $cursorPosition) {
            $current = $extent.Text.Substring(0, $cursorPosition - $extent.StartOffset)
        }
    }

    $candidates = @('-h', '--help')
    if ($words.Count -eq 1) {
        $candidates += @('auth', 'configure', 'skills', 'update', 'completion', '-v', '--version')
    } elseif ($words.Count -gt 1) {
        switch ($words[1]) {
            'auth' {
                if ($words.Count -eq 2) { $candidates += @('login', 'status', 'logout') }
                if ($words.Count -gt 2 -and $words[2] -eq 'status') { $candidates += @('--json') }
            }
            'update' {
                $candidates += @('--check')
            }
            'skills' {
                if ($words.Count -eq 2) { $candidates += @('sync', 'show') }
                if ($words.Count -gt 2 -and $words[2] -eq 'show') { $candidates += @('--json') }
                if ($words.Count -gt 2 -and $words[2] -eq 'sync') {
                    if ($words -contains '--') { return }
                    if ($words[-1] -eq '--mode') {
                        $candidates = @('claude', 'codex', 'copilot')
                    } elseif ($current.StartsWith('-')) {
                        $candidates += @('--mode', '-i', '--interactive', '--dry-run', '--json')
                    } else {
                        # Nothing of ours: PowerShell offers paths for the project directory.
                        return
                    }
                }
            }
            'completion' {
                if ($words.Count -eq 2) { $candidates += @('bash', 'zsh', 'fish', 'powershell') }
            }
        }
    }

    $pattern = [System.Management.Automation.WildcardPattern]::Escape($current) + '*'
    foreach ($candidate in $candidates) {
        if ($candidate -like $pattern) {
            [System.Management.Automation.CompletionResult]::new($candidate, $candidate, 'ParameterValue', $candidate)
        }
    }
}

# vim: set ft=ps1 :
