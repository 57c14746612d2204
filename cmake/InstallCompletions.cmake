# Installs the shell completion scripts where bash-completion, zsh and fish
# look for them, for the program and for `vr` (users may alias the program to
# it). PowerShell has no such folder: users load that script from $PROFILE.
set(VR_COMPLETION_DIR ${CMAKE_SOURCE_DIR}/src/completion/scripts)

# bash-completion loads completions/<command> on first use of <command>.
install(FILES ${VR_COMPLETION_DIR}/velmor-registry.bash
        DESTINATION share/bash-completion/completions RENAME velmor-registry)
install(FILES ${VR_COMPLETION_DIR}/velmor-registry.bash
        DESTINATION share/bash-completion/completions RENAME vr)

# zsh: the #compdef line covers both names.
install(FILES ${VR_COMPLETION_DIR}/velmor-registry.zsh
        DESTINATION share/zsh/site-functions RENAME _velmor-registry)

# fish loads <command>.fish on first use of <command>; vr.fish wraps the
# program's completions.
install(FILES ${VR_COMPLETION_DIR}/velmor-registry.fish
        DESTINATION share/fish/vendor_completions.d RENAME velmor-registry.fish)
install(FILES ${VR_COMPLETION_DIR}/vr.fish
        DESTINATION share/fish/vendor_completions.d RENAME vr.fish)
