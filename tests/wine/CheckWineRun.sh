#!/usr/bin/env bash
# The Wine runner's prefix, from wine-run.sh.in configured for a scratch
# prefix, with stand-ins for wine, wineboot and wineserver that record what
# they are asked to do: a prefix is made on first use with its records, used
# again while they hold, and made anew when the marker is missing (an
# interrupted creation) or the Wine packages it records differ (one made
# before wine32 was installed); a failed wineboot leaves nothing behind.
# With a template folder, the first prefix made is kept there and later
# ones are copies of it while its records hold.
set -uo pipefail
template=$1 scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch/bin"
prefix=$scratch/wineprefix
runner=$scratch/wine-run.sh
creations=$scratch/creations
sed "s|@QUORVEL_WINE_PREFIX@|$prefix|" "$template" >"$runner"
chmod +x "$runner"

cat >"$scratch/bin/wineboot" <<STANDIN
#!/usr/bin/env bash
echo "\$WINEPREFIX" >>"$creations"
if [[ -f "$scratch/wineboot-fails" ]]; then
    echo "wineboot: cannot start" >&2
    exit 1
fi
mkdir -p "\$WINEPREFIX/drive_c" && touch "\$WINEPREFIX/system.reg"
STANDIN
cat >"$scratch/bin/wineserver" <<'STANDIN'
#!/usr/bin/env bash
exit 0
STANDIN
cat >"$scratch/bin/wine" <<'STANDIN'
#!/usr/bin/env bash
case $1 in
--version) echo wine-standin ;;
wineboot) ;;
*) exec "$@" ;;
esac
STANDIN
chmod +x "$scratch/bin/"*
export PATH="$scratch/bin:$PATH"
# Without a template first, whatever the caller's.
unset QUORVEL_WINE_PREFIX_TEMPLATE

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
Creations() { [[ -f $creations ]] && wc -l <"$creations" || echo 0; }

# One case: what is done to the prefix first, then whether the runner must
# make it anew. The program must run and the prefix be whole either way.
Case() {
    local name=$1 prepare=$2 expect_new=$3 before output
    eval "$prepare"
    [[ -d $prefix/drive_c ]] && touch "$prefix/drive_c/sentinel"
    before=$(Creations)
    output=$("$runner" echo hello 2>&1)
    [[ $output == hello ]] || fail "$name: the program printed '$output'"
    [[ -f $prefix/quorvel-prefix-complete && -s $prefix/quorvel-wine-packages && -f $prefix/system.reg ]] ||
        fail "$name: the prefix is not whole"
    [[ -z $(compgen -G "$prefix.new.*") ]] || fail "$name: a staging folder is left beside the prefix"
    if [[ $expect_new == yes ]]; then
        [[ $(Creations) -eq $((before + 1)) && ! -f $prefix/drive_c/sentinel ]] || fail "$name: not made anew"
        [[ $(tail -n 1 "$creations") == "$prefix".new.* ]] || fail "$name: wineboot did not run in a staging folder"
    else
        [[ $(Creations) -eq $before && -f $prefix/drive_c/sentinel ]] || fail "$name: made anew, needlessly"
    fi
}

Case "no prefix" ":" yes
Case "a current prefix" ":" no
Case "an interrupted creation" 'rm "$prefix/quorvel-prefix-complete"; mkdir "$prefix.new.left"' yes
Case "a prefix made with other Wine packages" 'echo "wine32:i386 7.0" >>"$prefix/quorvel-wine-packages"' yes
Case "a prefix made by another Wine" 'sed -i "s/wine-standin/wine-7.0/" "$prefix/quorvel-wine-packages"' yes

# wineboot fails: the runner says so with wineboot's words, runs nothing and
# leaves neither a prefix nor a staging folder; the next run makes it.
rm -f "$prefix/quorvel-prefix-complete"
touch "$scratch/wineboot-fails"
output=$("$runner" echo hello 2>&1)
code=$?
[[ $code -ne 0 && $output != *hello* && $output == *"could not make a Wine prefix"* && $output == *"cannot start"* ]] ||
    fail "a failed wineboot: exit $code, output '$output'"
[[ ! -e $prefix && -z $(compgen -G "$prefix.new.*") ]] || fail "a failed wineboot left a prefix or a staging folder"
rm "$scratch/wineboot-fails"
Case "after a failed wineboot" ":" yes

# A template: kept from the first prefix made, copied for the next one
# without wineboot, and neither used nor kept while its records differ.
export QUORVEL_WINE_PREFIX_TEMPLATE=$scratch/template
rm -rf "$prefix"
Case "no prefix, no template" ":" yes
[[ -f $scratch/template/quorvel-prefix-complete && -f $scratch/template/system.reg &&
    -z $(compgen -G "$scratch/template.new.*") ]] || fail "the first prefix made was not kept whole as the template"
rm -rf "$prefix"
before=$(Creations)
output=$("$runner" echo hello 2>&1)
[[ $output == hello && $(Creations) -eq $before && -f $prefix/system.reg && -f $prefix/quorvel-prefix-complete &&
    -s $prefix/quorvel-wine-packages ]] || fail "the prefix was not a whole copy of the template: '$output'"
echo "wine32:i386 7.0" >>"$scratch/template/quorvel-wine-packages"
rm -rf "$prefix"
Case "a template made with other Wine packages" ":" yes
cmp -s "$scratch/template/quorvel-wine-packages" "$prefix/quorvel-wine-packages" ||
    fail "a template made with other Wine packages was not replaced"

[[ $failures -eq 0 ]] && echo "the prefix is made anew exactly when its records are missing or differ"
exit $((failures > 0))
