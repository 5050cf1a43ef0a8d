<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- The English forms of counted messages: a message with a count is written in the code
     with %n in its plural form (tr(text, nullptr, n)) and gets its singular and plural
     forms here. -->
<TS version="2.1" language="en_US" sourcelanguage="en_US">
<context>
    <name>tavisor::HistoryPage</name>
    <message numerus="yes">
        <source>%n saved dictations could not be read and are left out.</source>
        <translation>
            <numerusform>%n saved dictation could not be read and is left out.</numerusform>
            <numerusform>%n saved dictations could not be read and are left out.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>All %n saved dictations on this device are deleted.</source>
        <translation>
            <numerusform>The %n saved dictation on this device is deleted.</numerusform>
            <numerusform>All %n saved dictations on this device are deleted.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n saved dictations older than %1 are deleted from this device. This cannot be undone.</source>
        <translation>
            <numerusform>%n saved dictation older than %1 is deleted from this device. This cannot be undone.</numerusform>
            <numerusform>%n saved dictations older than %1 are deleted from this device. This cannot be undone.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>tavisor::ActivityHeatmap</name>
    <message numerus="yes">
        <source>Dictation activity over the last %n weeks</source>
        <translation>
            <numerusform>Dictation activity over the last %n week</numerusform>
            <numerusform>Dictation activity over the last %n weeks</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n active days</source>
        <translation>
            <numerusform>%n active day</numerusform>
            <numerusform>%n active days</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>tavisor::CommandMode</name>
    <message numerus="yes">
        <source>Stopped after %n steps.</source>
        <translation>
            <numerusform>Stopped after %n step.</numerusform>
            <numerusform>Stopped after %n steps.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>tavisor::PlanRunner</name>
    <message numerus="yes">
        <source>Opened %n tabs</source>
        <translation>
            <numerusform>Opened %n tab</numerusform>
            <numerusform>Opened %n tabs</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Added %n columns</source>
        <translation>
            <numerusform>Added a column</numerusform>
            <numerusform>Added %n columns</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Added %n rows</source>
        <translation>
            <numerusform>Added a row</numerusform>
            <numerusform>Added %n rows</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Updated %n cells</source>
        <translation>
            <numerusform>Updated a cell</numerusform>
            <numerusform>Updated %n cells</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Made a %n-column table in Numbers</source>
        <translation>
            <numerusform>Made a table in Numbers</numerusform>
            <numerusform>Made a %n-column table in Numbers</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Change %n cells in Numbers?</source>
        <translation>
            <numerusform>Change a cell in Numbers?</numerusform>
            <numerusform>Change %n cells in Numbers?</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>tavisor::HomePage</name>
    <message numerus="yes">
        <source>days</source>
        <comment>after a count</comment>
        <translation>
            <numerusform>day</numerusform>
            <numerusform>days</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>tavisor::PersonalizationSection</name>
    <message numerus="yes">
        <source>%n dictations</source>
        <translation>
            <numerusform>%n dictation</numerusform>
            <numerusform>%n dictations</numerusform>
        </translation>
    </message>
</context>
</TS>
