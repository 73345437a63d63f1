<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- The English user interface: every resource text of the program (menu and accelerators 128,
     string table, dialogs 100, 103, 147, 148, 149, 161, 163-166 and the dialogs without a
     number, Recogniser and PhotoFaces), by resource context.
     Built into Language.qm by lrelease; the program loads it when English is chosen. -->
<TS version="2.1" language="en_GB" sourcelanguage="zh_CN">
<context>
    <name>Menu128</name>
    <message>
        <source>系统(&amp;S)</source>
        <translation>&amp;System</translation>
    </message>
    <message>
        <source>训练样本(&amp;T)	Ctrl+T</source>
        <translation>&amp;Train Samples	Ctrl+T</translation>
    </message>
    <message>
        <source>从照片文件采集(&amp;P)...</source>
        <translation>Enrol from &amp;Photo Files...</translation>
    </message>
    <message>
        <source>从照片文件夹采集(&amp;O)...</source>
        <translation>Enrol from a Photo F&amp;older...</translation>
    </message>
    <message>
        <source>截图(&amp;C)	Ctrl+C</source>
        <translation>&amp;Capture Picture	Ctrl+C</translation>
    </message>
    <message>
        <source>退出(&amp;E)	Esc</source>
        <translation>E&amp;xit	Esc</translation>
    </message>
    <message>
        <source>视频(&amp;V)</source>
        <translation>&amp;Video</translation>
    </message>
    <message>
        <source>视频属性(&amp;S)	Ctrl+S</source>
        <translation>Video &amp;Settings	Ctrl+S</translation>
    </message>
    <message>
        <source>视频参数(&amp;M)	Ctrl+M</source>
        <translation>Stream Para&amp;meters	Ctrl+M</translation>
    </message>
    <message>
        <source>视频格式(&amp;F)	Ctrl+F</source>
        <translation>Video &amp;Format	Ctrl+F</translation>
    </message>
    <message>
        <source>选项(&amp;O)</source>
        <translation>&amp;Options</translation>
    </message>
    <message>
        <source>截图属性(&amp;J)	Ctrl+J</source>
        <translation>&amp;Snapshot Options	Ctrl+J</translation>
    </message>
    <message>
        <source>检测识别的人脸数(&amp;N)	Ctrl+N</source>
        <translation>&amp;Number of Faces	Ctrl+N</translation>
    </message>
    <message>
        <source>(2D*2D)PCA(&amp;D)	Ctrl+D</source>
        <translation>(2D*2D)P&amp;CA	Ctrl+D</translation>
    </message>
    <message>
        <source>Neurox(&amp;B)	Ctrl+B</source>
        <translation>Neuro&amp;x	Ctrl+B</translation>
    </message>
    <message>
        <source>识别方法(&amp;R)...</source>
        <translation>&amp;Recogniser...</translation>
    </message>
    <message>
        <source>恢复默认设置(&amp;G)	Ctrl+G</source>
        <translation>Restore &amp;Defaults	Ctrl+G</translation>
    </message>
    <message>
        <source>交流(&amp;C)</source>
        <translation>&amp;Community</translation>
    </message>
    <message>
        <source>联系作者(&amp;Z)	Ctrl+Z</source>
        <translation>&amp;Contact the Author	Ctrl+Z</translation>
    </message>
    <message>
        <source>官方网站(&amp;W)	Ctrl+W</source>
        <translation>Official &amp;Web Site	Ctrl+W</translation>
    </message>
    <message>
        <source>官方论坛(&amp;L)	Ctrl+L</source>
        <translation>Official &amp;Forum	Ctrl+L</translation>
    </message>
    <message>
        <source>帮助(&amp;H)</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>帮助文档(&amp;H)	Ctrl+H</source>
        <translation>&amp;Help Contents	Ctrl+H</translation>
    </message>
    <message>
        <source>关于 Vizara(&amp;A)...	Ctrl+A</source>
        <translation>&amp;About Vizara...	Ctrl+A</translation>
    </message>
</context>
<context>
    <name>StringTable</name>
    <message>
        <source>OLE 初始化失败。请确保 OLE 库是正确的版本。</source>
        <translation>OLE initialization failed.  Make sure that the OLE libraries are the correct version.</translation>
    </message>
    <message>
        <source>Vizara</source>
        <translation>Vizara</translation>
    </message>
    <message>
        <source>Vizara 4.3

Vizara


Vizara.Document
Vizara.Document</source>
        <translation>Vizara 4.3

Vizara


Vizara.Document
Vizara.Document</translation>
    </message>
</context>
<context>
    <name>Dialog100</name>
    <message>
        <source>关于 Vizara</source>
        <translation>About Vizara</translation>
    </message>
    <message>
        <source>Vizara v4.3 - 基于视频的人脸识别系统</source>
        <translation>Vizara v4.3 - Video-based Face Recognition System</translation>
    </message>
    <message>
        <source>作者：Heronworks 视觉组</source>
        <translation>Author: Heronworks vision group</translation>
    </message>
    <message>
        <source>Heronworks 工作室</source>
        <translation>Heronworks Studio</translation>
    </message>
    <message>
        <source>版权所有 (C) Heronworks。保留所有权利。</source>
        <translation>Copyright (C) Heronworks. All rights reserved.</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>Dialog103</name>
    <message>
        <source>摄像头设备</source>
        <translation>Camera</translation>
    </message>
    <message>
        <source>启动摄像头</source>
        <translation>Start Camera</translation>
    </message>
    <message>
        <source>人脸检测识别</source>
        <translation>Detection and Recognition</translation>
    </message>
    <message>
        <source>启动检测</source>
        <translation>Start Detection</translation>
    </message>
    <message>
        <source>启动识别</source>
        <translation>Start Recognition</translation>
    </message>
    <message>
        <source>人脸采集</source>
        <translation>Face Collection</translation>
    </message>
    <message>
        <source>采集人脸</source>
        <translation>Collect Faces</translation>
    </message>
    <message>
        <source>从照片采集...</source>
        <translation>From Photos...</translation>
    </message>
    <message>
        <source>成员数据库</source>
        <translation>Member Database</translation>
    </message>
    <message>
        <source>成员信息</source>
        <translation>Member Info</translation>
    </message>
    <message>
        <source>删除成员</source>
        <translation>Delete Member</translation>
    </message>
    <message>
        <source>人脸跟踪</source>
        <translation>Face Tracking</translation>
    </message>
    <message>
        <source>启动跟踪</source>
        <translation>Start Tracking</translation>
    </message>
    <message>
        <source>人脸检测识别结果</source>
        <translation>Detection and Recognition Results</translation>
    </message>
</context>
<context>
    <name>Dialog147</name>
    <message>
        <source>采集人脸时需注意......</source>
        <translation>Before collecting faces......</translation>
    </message>
    <message>
        <source>          请确保采集时屏幕上只显示被采集人。被采集人需正面面向摄像头，人脸光照尽可能均匀。</source>
        <translation>          Make sure that only the person being collected is on the screen. The person must face the camera, with the face lit as evenly as possible.</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>Dialog148</name>
    <message>
        <source>采集样本中......</source>
        <translation>Collecting samples......</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>%</source>
        <translation>%</translation>
    </message>
</context>
<context>
    <name>Dialog149</name>
    <message>
        <source>请输入所采集的人脸信息</source>
        <translation>Please enter the information of the person collected</translation>
    </message>
    <message>
        <source>姓名:</source>
        <translation>Name:</translation>
    </message>
    <message>
        <source>生日:</source>
        <translation>Birthday:</translation>
    </message>
    <message>
        <source>E-mail:</source>
        <translation>E-mail:</translation>
    </message>
    <message>
        <source>手机:</source>
        <translation>Mobile phone:</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>Dialog161</name>
    <message>
        <source>训练样本中......</source>
        <translation>Training samples......</translation>
    </message>
    <message>
        <source>%</source>
        <translation>%</translation>
    </message>
</context>
<context>
    <name>Dialog163</name>
    <message>
        <source>截图属性</source>
        <translation>Snapshot Options</translation>
    </message>
    <message>
        <source>图片存储方式</source>
        <translation>How pictures are stored</translation>
    </message>
    <message>
        <source>截图后选择图片存储目录</source>
        <translation>Choose the file after each snapshot</translation>
    </message>
    <message>
        <source>选择图片存储目录(图片名按升序)</source>
        <translation>Store in this folder (names in ascending order)</translation>
    </message>
    <message>
        <source>浏览</source>
        <translation>Browse</translation>
    </message>
    <message>
        <source>图片颜色</source>
        <translation>Picture colour</translation>
    </message>
    <message>
        <source>彩色图片</source>
        <translation>Colour picture</translation>
    </message>
    <message>
        <source>灰度图片</source>
        <translation>Grey picture</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>Dialog164</name>
    <message>
        <source>人脸数</source>
        <translation>Faces</translation>
    </message>
    <message>
        <source>同时检测识别的人脸数</source>
        <translation>Faces detected and recognised at once</translation>
    </message>
    <message>
        <source>人</source>
        <translation>faces</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>Dialog165</name>
    <message>
        <source>(2D*2D)PCA</source>
        <translation>(2D*2D)PCA</translation>
    </message>
    <message>
        <source>(2D*2D)PCA降维的能量保留比</source>
        <translation>Energy kept by the (2D*2D)PCA reduction</translation>
    </message>
    <message>
        <source>%</source>
        <translation>%</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>Dialog166</name>
    <message>
        <source>Neurox</source>
        <translation>Neurox</translation>
    </message>
    <message>
        <source>冲量因子</source>
        <translation>Momentum</translation>
    </message>
    <message>
        <source>学习速率</source>
        <translation>Learning rate</translation>
    </message>
    <message>
        <source>训练最大回合数</source>
        <translation>Most training epochs</translation>
    </message>
    <message>
        <source>训练终止因子</source>
        <translation>Stop factor</translation>
    </message>
    <message>
        <source>隐含层单元数</source>
        <translation>Hidden units</translation>
    </message>
    <message>
        <source>当前输入层单元数:</source>
        <translation>Input units now:</translation>
    </message>
    <message>
        <source>当前输出层单元数:</source>
        <translation>Output units now:</translation>
    </message>
    <message>
        <source>拒绝陌生人 (不够相似的人脸显示为“陌生人”)</source>
        <translation>Reject strangers (a face not convincingly like a member shows as “Unknown”)</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>Recogniser</name>
    <message>
        <source>识别方法</source>
        <translation>Recogniser</translation>
    </message>
    <message>
        <source>识别方法（为人脸命名的方法）</source>
        <translation>Recogniser (the method that names the faces)</translation>
    </message>
    <message>
        <source>经典：(2D)²PCA 与神经网络 (需要训练)</source>
        <translation>Classical: (2D)²PCA and neural network (needs training)</translation>
    </message>
    <message>
        <source>深度人脸特征网络 (采集后立即生效，无需训练)</source>
        <translation>Deep face-embedding network (works as soon as a member is collected, no training)</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>PhotoFaces</name>
    <message>
        <source>确认人脸</source>
        <translation>Confirm the Faces</translation>
    </message>
    <message>
        <source>以下照片没有可用的人脸：</source>
        <translation>These photos have no usable face:</translation>
    </message>
    <message>
        <source>勾选要用于新成员的人脸：</source>
        <translation>Tick the faces to enrol as the new member:</translation>
    </message>
    <message>
        <source>有的照片中不止一张人脸：请只勾选要采集的那个人的脸。</source>
        <translation>Some photos show more than one face: tick only the face of the person to enrol.</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
</context>
</TS>
