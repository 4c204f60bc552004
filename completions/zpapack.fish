# fish completion for zpapack: the commands, each command's options, the
# values of --runtime and --listen, directories, .zpa files where a package
# goes, the package ids a store lists for `catalog remove`, and files for the
# options of key generate, sign, verify, catalog sign and catalog check.

# The word being completed, without the "--option=" before a value.
function __zpapack_token
    string replace -r -- '^--?[^=]*=' '' (commandline -ct)
end

function __zpapack_directories
    __fish_complete_directories (__zpapack_token) ''
end

# Directories and .zpa files (in any letter case) that start with the token.
function __zpapack_packages
    set -l token (__zpapack_token)
    __zpapack_directories
    for path in $token*
        if test -f $path; and string match -qi -- '*.zpa' $path
            echo $path
        end
    end
end

# The package ids of the rows of <store-dir>/index.json, the store named by
# --store-dir on the command line. The tool writes one member per line.
function __zpapack_listed_ids
    set -l words (commandline -opc)
    set -l dir
    for i in (seq (count $words))
        switch $words[$i]
            case '-store-dir=*' '--store-dir=*'
                set dir (string replace -r '^[^=]*=' '' -- $words[$i])
            case -store-dir --store-dir
                set dir $words[(math $i + 1)]
        end
    end
    set dir (string replace -r '^~(?=/|$)' $HOME -- $dir)
    test -n "$dir"; and test -f $dir/index.json; and test -r $dir/index.json; or return
    string replace -rf '^\s*"packageId":\s*"([^"]+)".*' '$1' <$dir/index.json
end

function __zpapack_catalog_verb
    set -l words (commandline -opc)
    test (count $words) -ge 2; and test $words[2] = catalog; or return 1
    if test (count $argv) -eq 0
        test (count $words) -eq 2
    else
        test (count $words) -ge 3; and contains -- $words[3] $argv
    end
end

set -l commands init validate build store catalog key sign verify help version
complete -c zpapack -f
complete -c zpapack -n "not __fish_seen_subcommand_from $commands" -a init -d 'create a new app source directory'
complete -c zpapack -n "not __fish_seen_subcommand_from $commands" -a validate -d 'check a source directory or verify a package'
complete -c zpapack -n "not __fish_seen_subcommand_from $commands" -a build -d 'build a package from a source directory'
complete -c zpapack -n "not __fish_seen_subcommand_from $commands" -a store -d 'import a package into a store directory'
complete -c zpapack -n "not __fish_seen_subcommand_from $commands" -a catalog -d 'keep a store in order: check, sign, trust, prune and more'
complete -c zpapack -n "not __fish_seen_subcommand_from $commands" -a key -d 'generate a signing key pair'
complete -c zpapack -n "not __fish_seen_subcommand_from $commands" -a sign -d 'sign a package'
complete -c zpapack -n "not __fish_seen_subcommand_from $commands" -a verify -d 'check a package signature and the package'
complete -c zpapack -n "not __fish_seen_subcommand_from $commands" -a help -d 'print the usage text'
complete -c zpapack -n "not __fish_seen_subcommand_from $commands" -a version -d 'print the version'

complete -c zpapack -n '__fish_seen_subcommand_from init' -l id -x -d 'stable application id'
complete -c zpapack -n '__fish_seen_subcommand_from init' -l name -x -d 'display name'
complete -c zpapack -n '__fish_seen_subcommand_from init' -l runtime -x -a 'native docker' -d 'native or docker'
complete -c zpapack -n '__fish_seen_subcommand_from init' -l listen -x -a 'socket port' -d 'socket or port'
complete -c zpapack -n '__fish_seen_subcommand_from init' -l port -x -d 'preferred TCP port'
complete -c zpapack -n '__fish_seen_subcommand_from init' -l wizard -d 'generate a wizard install form skeleton'
complete -c zpapack -n '__fish_seen_subcommand_from init' -a '(__zpapack_directories)'

complete -c zpapack -n '__fish_seen_subcommand_from validate' -a '(__zpapack_packages)'

complete -c zpapack -n '__fish_seen_subcommand_from build' -l output -x -a '(__zpapack_packages)' -d 'output .zpa path'
complete -c zpapack -n '__fish_seen_subcommand_from build' -l force -d 'overwrite existing output'
complete -c zpapack -n '__fish_seen_subcommand_from build' -a '(__zpapack_directories)'

complete -c zpapack -n '__fish_seen_subcommand_from store' -l store-dir -x -a '(__zpapack_directories)' -d 'store directory that holds index.json'
complete -c zpapack -n '__fish_seen_subcommand_from store' -l force -d 'replace an existing entry for the same version'
complete -c zpapack -n '__fish_seen_subcommand_from store' -a '(__zpapack_packages)'

complete -c zpapack -n __zpapack_catalog_verb -a check -d 'check the store and report every problem'
complete -c zpapack -n __zpapack_catalog_verb -a list -d 'list the apps of the store'
complete -c zpapack -n __zpapack_catalog_verb -a rebuild -d 'write index.json anew from the detail files'
complete -c zpapack -n __zpapack_catalog_verb -a prune -d 'remove the files no listed app refers to'
complete -c zpapack -n __zpapack_catalog_verb -a remove -d 'withdraw an app from the store'
complete -c zpapack -n __zpapack_catalog_verb -a sign -d 'sign a snapshot of every file the store serves'
complete -c zpapack -n __zpapack_catalog_verb -a trust -d 'let a key publish the app ids that match'
complete -c zpapack -n __zpapack_catalog_verb -a distrust -d 'withdraw a trusted key'
complete -c zpapack -n __zpapack_catalog_verb -a pin -d 'pin an app to a trusted key'
complete -c zpapack -n __zpapack_catalog_verb -a keys -d 'list the trusted keys and pinned apps'
complete -c zpapack -n __zpapack_catalog_verb -a page -d 'write the web page of the store, index.html'
complete -c zpapack -n __zpapack_catalog_verb -a add -d 'import many packages into the store as one change'
complete -c zpapack -n '__zpapack_catalog_verb check list rebuild prune remove sign trust distrust pin keys page add' -l store-dir -x -a '(__zpapack_directories)' -d 'store directory that holds index.json'
complete -c zpapack -n '__zpapack_catalog_verb check' -l deep -d 'also verify every listed package'
complete -c zpapack -n '__zpapack_catalog_verb check' -l quick -d 'look package files up instead of reading them'
complete -c zpapack -n '__zpapack_catalog_verb check' -l key -r -F -d 'trusted public key file of the snapshot'
complete -c zpapack -n '__zpapack_catalog_verb check' -l min-version -x -d 'refuse a snapshot older than this version'
complete -c zpapack -n '__zpapack_catalog_verb check' -l url -x -d 'check the store served at this URL'
complete -c zpapack -n '__zpapack_catalog_verb check' -l timeout -x -d 'seconds a response may stall'
complete -c zpapack -n '__zpapack_catalog_verb sign' -l key -r -F -d 'secret key file'
complete -c zpapack -n '__zpapack_catalog_verb sign' -l expires -x -d 'how long the snapshot stays valid (30d, 12h)'
complete -c zpapack -n '__zpapack_catalog_verb sign' -l passphrase-file -r -F -d 'read the passphrase from this file'
complete -c zpapack -n '__zpapack_catalog_verb prune' -l dry-run -d 'report without removing'
complete -c zpapack -n '__zpapack_catalog_verb remove pin' -a '(__zpapack_listed_ids)' -d 'package id'
complete -c zpapack -n '__zpapack_catalog_verb trust' -l ids -x -d 'app id patterns the key may publish'
complete -c zpapack -n '__zpapack_catalog_verb trust distrust' -F
complete -c zpapack -n '__zpapack_catalog_verb pin' -l key -r -F -d 'public key file or key id of a trusted key'
complete -c zpapack -n '__zpapack_catalog_verb add' -l force -d 'replace the entries of apps the store already lists'
complete -c zpapack -n '__zpapack_catalog_verb add' -a '(__zpapack_packages)'

function __zpapack_key_verb
    set -l words (commandline -opc)
    test (count $words) -ge 2; and test $words[2] = key; or return 1
    if test (count $argv) -eq 0
        test (count $words) -eq 2
    else
        test (count $words) -ge 3; and contains -- $words[3] $argv
    end
end

complete -c zpapack -n __zpapack_key_verb -a generate -d 'write a new key pair'
complete -c zpapack -n '__zpapack_key_verb generate' -l unencrypted -d 'write the secret key without a passphrase'
complete -c zpapack -n '__zpapack_key_verb generate' -l passphrase-file -r -F -d 'read the passphrase from this file'

complete -c zpapack -n '__fish_seen_subcommand_from sign; and not __fish_seen_subcommand_from catalog' -l key -r -F -d 'secret key file'
complete -c zpapack -n '__fish_seen_subcommand_from sign; and not __fish_seen_subcommand_from catalog' -l passphrase-file -r -F -d 'read the passphrase from this file'
complete -c zpapack -n '__fish_seen_subcommand_from sign; and not __fish_seen_subcommand_from catalog' -a '(__zpapack_packages)'

complete -c zpapack -n '__fish_seen_subcommand_from verify' -l key -r -F -d 'trusted public key file'
complete -c zpapack -n '__fish_seen_subcommand_from verify' -l signature -r -F -d 'signature file'
complete -c zpapack -n '__fish_seen_subcommand_from verify' -a '(__zpapack_packages)'
