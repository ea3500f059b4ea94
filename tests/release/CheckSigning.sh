#!/usr/bin/env bash
# Builds the release signed with a throwaway self-signed certificate and
# checks: osslsigncode verifies the DLL and hwid.exe in the build and in the
# ZIP, the signed hwid.exe and DLL give this machine's identifier under Wine,
# the module contract holds for the signed DLL, and the password is nowhere
# in the build folder, the package or the output. Then the signing step on
# its own: a wrong password and a root it cannot verify against each fail
# with a reason and leave no file behind.
#
# With --build no, the release is not built again: the signing step signs
# copies of the reference build's DLL and hwid.exe, which are then checked
# as the signed build's are (verified, run, the module contract, the
# password). That is the check for a second format (PE32 beside PE32+),
# whose build differs from the first only in its toolchain.
#
#   CheckSigning.sh --source-dir DIR --scratch DIR --toolchain FILE --architecture x64|x86
#                   --objdump OBJDUMP --nm NM --runner WINE_RUNNER --reference-program HWID_EXE
#                   [--build yes|no]
set -u
usage() {
    echo "usage: $0 --source-dir DIR --scratch DIR --toolchain FILE --architecture x64|x86" \
        "--objdump OBJDUMP --nm NM --runner WINE_RUNNER --reference-program HWID_EXE [--build yes|no]" >&2
    exit 2
}
source_dir= scratch= toolchain= architecture= objdump= nm= runner= reference_exe= full_build=yes
source "$(dirname "${BASH_SOURCE[0]}")/../options.sh"
ReadOptions --source-dir=source_dir --scratch=scratch --toolchain=toolchain --architecture=architecture --objdump=objdump --nm=nm --runner=runner --reference-program=reference_exe --build=full_build -- "$@"
[[ -n $source_dir && -n $scratch && -n $toolchain && -n $architecture && -n $objdump && -n $nm && -n $runner &&
    -n $reference_exe && ($full_build == yes || $full_build == no) ]] || usage
rm -rf "$scratch"
mkdir -p "$scratch/secret"
build=$scratch/build
log=$scratch/output.log
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

password="pw-$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')"
printf '%s\n' "$password" >"$scratch/secret/password"
printf 'not-%s\n' "$password" >"$scratch/secret/wrong-password"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Quorvel test signing" \
    -addext extendedKeyUsage=codeSigning -keyout "$scratch/secret/key.pem" -out "$scratch/cert.pem" \
    >>"$log" 2>&1 &&
    openssl pkcs12 -export -inkey "$scratch/secret/key.pem" -in "$scratch/cert.pem" \
        -out "$scratch/secret/signing.p12" -passout "file:$scratch/secret/password" >>"$log" 2>&1 ||
    { echo "FAIL: openssl could not make a certificate"; cat "$log"; exit 1; }

# SignStep FILE PASSWORD_FILE CA_FILE: the build's signing step on FILE, with
# the password in $scratch/secret/PASSWORD_FILE, verified against CA_FILE.
SignStep() {
    cmake -DFILE="$1" -DOSSLSIGNCODE="$(command -v osslsigncode)" -DPKCS12="$scratch/secret/signing.p12" \
        -DPASSWORD_FILE="$scratch/secret/$2" -DCA_FILE="$3" -P "$source_dir/release/SignFile.cmake"
}

reference_bin=$(dirname "$reference_exe")
reference_dll=$reference_bin/QuorvelHwidGenerator.dll
if [[ $full_build == yes ]]; then
    {
        cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
            -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_BENCHMARKS=OFF \
            -DQUORVEL_SIGNING_PKCS12="$scratch/secret/signing.p12" \
            -DQUORVEL_SIGNING_PASSWORD_FILE="$scratch/secret/password" \
            -DQUORVEL_SIGNING_CA_FILE="$scratch/cert.pem" &&
            cmake --build "$build" &&
            (cd "$build" && cpack -G ZIP -B "$scratch/package")
    } >>"$log" 2>&1
    built=$?
    if grep -qF "$password" "$log"; then
        fail "the password is in the build's output"
    elif [[ $built -ne 0 ]]; then
        fail "the signed build failed:"
        tail -n 30 "$log"
    fi
    [[ $built -eq 0 ]] || exit 1
    grep -E '^Signed ' "$log"

    mkdir -p "$scratch/unpacked"
    (cd "$scratch/unpacked" && cmake -E tar xf "$(ls "$scratch/package/"*.zip | grep -v -- '-symbols\.zip$')")
    signed_files=("$build/bin/QuorvelHwidGenerator.dll" "$build/bin/hwid.exe"
        "$scratch/unpacked/bin/QuorvelHwidGenerator.dll" "$scratch/unpacked/bin/hwid.exe")
    signed_bin=$scratch/unpacked/bin
    import_libraries=$build/lib
    searched=("$build" "$scratch/package" "$scratch/unpacked")
else
    # The reference build's own DLL and hwid.exe, signed as the build signs
    # them.
    signed_bin=$scratch/signed/bin
    mkdir -p "$signed_bin"
    signed_files=()
    for file in "$reference_dll" "$reference_exe"; do
        cp "$file" "$signed_bin/"
        signed_files+=("$signed_bin/$(basename "$file")")
        SignStep "${signed_files[-1]}" password "$scratch/cert.pem" >>"$log" 2>&1 ||
            { fail "signing $(basename "$file") failed:"; tail -n 30 "$log"; exit 1; }
    done
    grep -qF "$password" "$log" && fail "the password is in the signing step's output"
    import_libraries=$reference_bin/../lib
    searched=("$scratch/signed")
fi

for file in "${signed_files[@]}"; do
    osslsigncode verify -CAfile "$scratch/cert.pem" -in "$file" >"$scratch/verify.log" 2>&1 ||
        fail "osslsigncode does not verify ${file#"$scratch/"}: $(tail -n 3 "$scratch/verify.log")"
done

expected=$("$runner" "$reference_exe" | tr -d '\r')
signed=$("$runner" "$signed_bin/hwid.exe" | tr -d '\r')
[[ $signed =~ ^WIN[0-9]{20}(-[0-9]{20}){5}$ && $signed == "$expected" ]] ||
    fail "the signed hwid.exe and DLL print '$signed', the unsigned ones '$expected'"

bash "$source_dir/tests/module/CheckModule.sh" --architecture "$architecture" --module "$signed_bin/QuorvelHwidGenerator.dll" \
    --msvc-import-library "$import_libraries/QuorvelHwidGenerator.lib" \
    --mingw-import-library "$import_libraries/libQuorvelHwidGenerator.dll.a" --objdump "$objdump" --nm "$nm" \
    --readme "$source_dir/README.md" --built-with MinGW-w64 --build-type Release ||
    fail "the signed DLL breaks the module contract"

if grep -rqaF "$password" "${searched[@]}"; then
    fail "the password is in $(grep -rlaF "$password" "${searched[@]}" | head -n 1)"
fi

# The signing step alone, on a copy of the unsigned reference DLL.
while IFS='|' read -r case password_file ca_file expected_message; do
    cp "$reference_dll" "$scratch/case.dll"
    output=$(SignStep "$scratch/case.dll" "$password_file" "$ca_file" 2>&1)
    code=$?
    if grep -qF "$password" <<<"$output"; then
        fail "$case: the password is in the output"
    elif [[ $code -eq 0 || -e $scratch/case.dll || -e $scratch/case.dll.signed ]] ||
        ! grep -qF "$expected_message" <<<"$output"; then
        fail "$case: exit $code, file left: $(ls "$scratch"/case.dll* 2>/dev/null), output: $output"
    fi
done <<EOF
wrong password|wrong-password|$scratch/cert.pem|Signing case.dll with
root not trusted|password||The signature of case.dll does not verify
EOF

if [[ $failures -eq 0 && $full_build == yes ]]; then
    echo "signed release verifies, runs and keeps its password secret"
elif [[ $failures -eq 0 ]]; then
    echo "signed $architecture DLL and hwid.exe verify, run and keep the password secret"
fi
exit $((failures > 0))
