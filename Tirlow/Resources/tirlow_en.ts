<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- The English forms of the counted texts: the sources say "(s)", these
     give "1 speaker" and "2 speakers". Built by lrelease into tirlow_en.qm. -->
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name>ProjectToolbar</name>
    <message numerus="yes">
        <source>%n speaker(s)</source>
        <translation>
            <numerusform>%n speaker</numerusform>
            <numerusform>%n speakers</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message numerus="yes">
        <source>%1, %n track(s)</source>
        <translation>
            <numerusform>%1, %n track</numerusform>
            <numerusform>%1, %n tracks</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>ExportTexts</name>
    <message numerus="yes">
        <source>%n suggestion(s) not reviewed stay in the audio.</source>
        <comment>Export sheet: suggestions that were neither kept nor removed stay in the exported audio.</comment>
        <translation>
            <numerusform>%n suggestion not reviewed stays in the audio.</numerusform>
            <numerusform>%n suggestions not reviewed stay in the audio.</numerusform>
        </translation>
    </message>
</context>
</TS>
