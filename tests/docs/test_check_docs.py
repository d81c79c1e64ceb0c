"""The documentation checker against small trees of pages with known faults."""
import stat
import textwrap

import pytest

import check_docs

PAGE = textwrap.dedent("""\
    # Running the server

    ## Simulated devices (`KAVUSB_SIM`)

    ## Options

    ## Options

    ![picture](window.png)
    """)

LINK_CASES = [
    # (what README.md says, the fault expected, or None)
    ('[a](docs/page.md#simulated-devices-kavusb_sim)', None),
    ('[a](docs/page.md#options-1)', None),
    ('[a](docs/page.md#options-2)', 'no heading gives #options-2'),
    ('[a](docs/page.md#simulated-devices)', 'no heading gives #simulated-devices'),
    ('[a](docs/gone.md)', 'no such file'),
    ('[a](docs/window.png#top)', 'an anchor into a file that is no page'),
    ('[a](../outside.md)', 'leaves the repository'),
    ('[a](#zelnor) [b](#nowhere)', 'no heading gives #nowhere'),
    ('[ref]: docs/gone.md', 'no such file'),
    ('`[a](docs/gone.md)` and [b](https://example.org/x#y)', None),
    ('```\n[a](docs/gone.md)\n```', None),
]


@pytest.fixture
def tree(tmp_path):
    (tmp_path / 'docs').mkdir()
    (tmp_path / 'docs' / 'page.md').write_text(PAGE)
    (tmp_path / 'docs' / 'window.png').write_bytes(b'')
    return tmp_path


@pytest.mark.parametrize('text, fault', LINK_CASES)
def test_links(tree, text, fault):
    (tree / 'README.md').write_text('# Zelnor\n\n' + text + '\n')
    faults = check_docs.check_links(tree)
    if fault is None:
        assert faults == []
    else:
        assert len(faults) == 1 and fault in faults[0], faults


def test_a_page_added_later_is_checked(tree):
    (tree / 'README.md').write_text('# Zelnor\n')
    (tree / 'docs' / 'discovery.md').write_text('# Finding servers\n\n[a](page.md#gone)\n')
    assert check_docs.check_links(tree) == [
        'docs/discovery.md:3: page.md#gone: no heading gives #gone']


HELP = """\
#!/bin/sh
case "$*" in
  --help) printf 'Usage: prog [OPTIONS] SUBCOMMAND\\n  -h,--help  help\\n  --version  v\\n\\n'
          printf 'Subcommands:\\n  read       Read\\n  write      Write\\n\\nSee prog(1).\\n' ;;
  'read --help') printf '  -h,--help\\n  -o,--output TEXT\\n  --keep-streaming\\n' ;;
  'write --help') printf '  -h,--help\\n  -r,--rate FLOAT\\n' ;;
  *) exit 9 ;;
esac
"""


@pytest.fixture
def program(tmp_path):
    path = tmp_path / 'prog'
    path.write_text(HELP)
    path.chmod(path.stat().st_mode | stat.S_IXUSR)
    return str(path)


OPTION_CASES = [
    # (the page, the options reported missing)
    ('`-h`, `--help`, `--version`; read: `-o`, `--output`, `--keep-streaming`; write: `-r`, `--rate`', []),
    ('`-h`, `--help`, `--version`; read: `-o`, `--output`; write: `-r`, `--rate`', ['--keep-streaming']),
    ('`-h`, `--help`; read: `--output`, `--keep-streaming`, `--keep-streaming-longer`; write: `--rate`',
     ['--version', '-o', '-r']),
]


@pytest.mark.parametrize('page, missing', OPTION_CASES)
def test_options(tmp_path, program, page, missing):
    (tmp_path / 'page.md').write_text(page + '\n')
    faults = check_docs.check_options(tmp_path, 'page.md', [program])
    reported = sorted(fault.split(' prints ')[1].split(',')[0] for fault in faults)
    assert reported == sorted(missing), faults


def test_a_failing_help_is_reported(tmp_path, program):
    (tmp_path / 'page.md').write_text('--help\n')
    with pytest.raises(SystemExit, match='status 9'):
        check_docs.check_options(tmp_path, 'page.md', [program, 'convert'])
